// The counting and context commands of the module `tie_session`: counting a field's values in
// the session's context, cross counting, total counts, deduplicating, widening and releasing
// the context, the sort keys of abstracted records, the context's size and deletion sets. Rows
// of thin commands over the kernel (tie_table.h); the int lists of `cross_count` are the file's
// own logic.

#include <memory>
#include <string_view>

#include "interface/pltie/tie_session.h"
#include "interface/pltie/tie_session_call.h"
#include "interface/pltie/tie_table.h"
#include "kernel/ace/ace_reporter.h"
#include "kernel/dare/model/dare_multi_query.h"
#include "kernel/dare/result/dare_result.h"
#include "kernel/dare/session/dare_session.h"
#include "kernel/dast/count/dast_context_sorter.h"
#include "kernel/dast/frame/dast_options.h"
#include "support/tie/tie_module.h"

namespace {

// Turns script commands into session calls through a table of rows: a row declares the arguments,
// and its lambda reads the parsed values by name, calls the session and wraps the answer in a
// TieReply. Flag options arrive packed in `c.flags`, the other options are fetched by name, so
// declaration and lambda have to agree on both. The two commands that produce a DastResult pass
// its ownership on through `handed`. `cross_count` depends on its order of steps: the row's check
// proves the flag lists are integers, `fits` compares their lengths, the query is filled, and then
// the kernel runs.
constexpr int kOpt = TieHandle::kOptionValue;
constexpr int kOptional = TieHandle::kOptional;

constexpr const char* kCount =
    "Counts the values of a field within the context and returns them as the field's\n"
    "candidates (value, quality group, count), with the session status.\n"
    "(field)              the session field name\n"
    "(query)              restricts the counted records (empty: no restriction)\n"
    "(mode)               the call mode of the query\n"
    "(-freq_sort)         sort the values by descending frequency within their quality group\n"
    "(-reverse)           reverse the order of the values within a quality group\n"
    "(-group)             group the values into from-to ranges\n"
    "(-relation)          SUM, MIN, MAX or DEDUP over the related field (default SUM)\n"
    "(-related)           the related session field\n"
    "(-disable_blank)     no candidate for records without a string\n"
    "(-dedup_aliases)     count a record once across its local aliases\n"
    "(-group_equidistant) group into equidistant ranges\n"
    "(-collapse_numeric)  collapse numeric values\n"
    "(-enforce_groups)    the number of groups to enforce; above 0 also the number of values\n"
    "(-remove_empty)      remove empty groups (equidistant grouping only)\n"
    "(-min_value)         the minimum quality of a counted record (below 0: the default's)\n"
    "(-num_cands)         the maximum number of values (below 0: the default's)\n"
    "(-max_dist)          the maximum quality spread (below 0: the default's)";
// The integer lists are matched to the session fields by position, so with three fields {1 0 0}
// picks out the first field. The order to follow is the one of the session field indexes.
constexpr const char* kCrossCount =
    "Counts, for every field with a mode, its values over the records the other fields'\n"
    "queries select, and returns them as the fields' candidates.\n"
    "(field_queries) list of query strings, one per session field\n"
    "(field_modes)   list of call modes, one per session field\n"
    "(-no_blank)     no candidate without a string\n"
    "(-freq_sort)    list of integers, one per session field: sort that field by frequency\n"
    "(-reverse)      list of integers, one per session field: reverse that field's order\n"
    "(-max_alt)      the maximum number of values per field (default 250)";
constexpr const char* kTotalCount =
    "Returns how often the exact string occurs in the field, whatever the context.\n"
    "(session_field_name) the session field name\n"
    "(entry_string)       the string";
constexpr const char* kTotalCountByIdx =
    "Returns how often the exact string occurs in the field, whatever the context.\n"
    "(session_field_idx) the session field index\n"
    "(entry_string)      the string";
constexpr const char* kDedupContext =
    "Keeps of the context only the first record of each value of the field and selects them.\n"
    "Returns 0 if successful.\n"
    "(field)       the session field name\n"
    "(-global)     a global result, not one local to the current context\n"
    "(-save_field) the session field that takes the deduplicated set";
constexpr const char* kWidenContext =
    "Widens the context to every record that shares a value of the field with a record of\n"
    "the context, and selects them. Returns 0 if successful.\n"
    "(field)       the session field name\n"
    "(-save_field) the session field that takes the widened set";
constexpr const char* kClearContext =
    "Releases the whole context: 2 when a restriction was released, else 0.";
constexpr const char* kAddSortKey =
    "Defines the sort key of a field name for abstracted records (a leading - or + is\n"
    "dropped). Returns the number of keys.\n"
    "(sort_field) the field name\n"
    "(sort_abstr) MIN (default) or MAX: the key a group's record takes; another name: the first";
constexpr const char* kClearSortKey =
    "Removes all context sort keys and returns the number removed.";
constexpr const char* kContextSize = "Returns the number of records in the context.";
constexpr const char* kLoadDelset =
    "Loads a deletion set through the base: all records but the deleted ones become the\n"
    "session's default context. Returns 0.\n"
    "(filename) the deletion set file";

using tie_session_call::rep;
using tie_session_call::session;

// The cast picks the handle form of TieReply. A reply can also be built from other pointer types,
// such as a Tcl_Obj*, so a bare nullptr would not say which kind of missing answer is meant.
const TieReply kNoResult(static_cast<const void*>(nullptr));

// Gives up ownership: after `release` the unique_ptr no longer deletes the result, and the reply
// carries the bare address. A null result comes out the same as `kNoResult`. The address has lost
// its type, which is why a row using this function also needs RESULT_TYPE.
TieReply handed(std::unique_ptr<DastResult> r) {
  return TieReply(static_cast<const void*>(r.release()));
}

// One flag per element of an int list that the row's check accepted, in the call's pool
// (null for none).
const bool* flags_of(TieCall& c, Tcl_Obj* list) {
  // An option that was left out stays null and is not turned into an array of false values.
  if (!list) return nullptr;
  int* values = nullptr;
  const int n = tie_int_list(c, list, &values);
  // The extra element keeps the request above zero for an empty list. The array belongs to the
  // pool, so nothing here frees it.
  bool* out = c.h.pool.calloc_array<bool>(n + 1);
  // Non-zero of either sign counts as set: the list {0 2 -1} becomes false, true, true.
  for (int i = 0; i < n; ++i) out[static_cast<size_t>(i)] = values[i] != 0;
  return out;
}

// An absent list fits a session of any size. A given one must match exactly: with three fields, {1
// 0} has length 2 and is turned down. `cross_count` relies on this because the kernel receives the
// flag arrays as bare pointers, without their lengths.
bool fits(Tcl_Obj* list, int fields) {
  return !list || tie_int_list_length(list) == fields;
}

// These are macros because they expand inside the braces of a row. RESULT_TYPE stands for a whole
// designated initializer, which no constant or function could replace.
#define SESSION_OBJ tie_obj<DastSession>("obj")
#define RESULT_TYPE .answer_type = tie_type_name<DastResult*>()

// Designated initializers have to follow the order in which TieRow declares its members, so a new
// entry goes in its declared place and not simply at the end. A row without `.answer` keeps the
// default answer kind, which the lambdas below use to return a plain int.
const TieRow kCountRows[] = {
    // The options reach the kernel in the order of the usage line.
    {.name = "DastSession::count",
     .args = {SESSION_OBJ, tie_help(kCount), tie_flag("-freq_sort", 0), tie_flag("-reverse", 1),
              tie_flag("-group", 2), tie_string("-relation", kOpt, "SUM"),
              tie_string("-related", kOpt, nullptr), tie_flag("-disable_blank", 3),
              tie_int("-dedup_aliases", kOpt, 0), tie_int("-group_equidistant", kOpt, 0),
              tie_flag("-collapse_numeric", 4), tie_int("-enforce_groups", kOpt, -1),
              tie_int("-remove_empty", kOpt, -1), tie_int("-min_value", kOpt, -1),
              tie_int("-num_cands", kOpt, -1), tie_int("-max_dist", kOpt, -1), tie_string("field"),
              tie_string("query"), tie_choice("mode", kTieCallModes)},
     .answer = TieAnswer::kHandle,
     .call = [](TieCall& c) -> TieReply {
       // The row's defaults decide what the fields set below hold when an option is left out,
       // because they are assigned in any case.
       DastSession::CountRequest r;
       r.query = c.s("query");
       // The session wants the numeric mode, so the word is translated here. The row declares the
       // argument as a choice from `kTieCallModes`.
       r.mode = DastOptions::get_call_mode(c.s("mode"));
       // The number given to `tie_flag` is a bit position and the mask is its power of two. With
       // -freq_sort (bit 0) and -group (bit 2) the flags are 1 + 4 = 5, so the test with 2 leaves
       // `reverse` false.
       r.freq_sort = (c.flags & 1) != 0;
       r.reverse = (c.flags & 2) != 0;
       r.group = (c.flags & 4) != 0;
       r.relation = c.s("-relation");
       // Null when the option was not given, unlike `-relation`, which then reads SUM.
       r.rel_field = c.s("-related");
       // Bit 3, hence the mask 8. The flag positions follow the order of the flags alone and skip
       // the valued options declared between them.
       r.disable_blank = (c.flags & 8) != 0;
       // An integer option and not a flag: it takes a value on the command line, and 0 is the way
       // to say no.
       r.dedup_aliases = c.i("-dedup_aliases") != 0;
       r.group_equidistant = c.i("-group_equidistant") != 0;
       r.collapse = (c.flags & 16) != 0;
       // Passed on as a number, since the value is a count of groups; -1 says that the option was
       // not given.
       r.enforce_groups = c.i("-enforce_groups");
       // The default of -1 is non-zero, so an omitted option reads as true here and an explicit 0
       // is needed to make it false.
       r.remove_empty = c.i("-remove_empty") != 0;
       // This limit and the next two go through unchanged, negative values included, because a
       // value below 0 asks for the default. Clamping them to 0 here would turn "use the default"
       // into a real limit.
       r.min_value = c.i("-min_value");
       r.max_alt = c.i("-num_cands");
       r.max_dist = c.i("-max_dist");
       return handed(session(c)->count(c.s("field"), r, rep()));
     },
     RESULT_TYPE},
    // A list of another length than the session's fields gives no result before the kernel
    // is called; an element that is no integer is an argument error.
    {.name = "DastSession::cross_count",
     .args = {SESSION_OBJ, tie_help(kCrossCount), tie_flag("-no_blank", 0),
              tie_tcl("-freq_sort", kOpt), tie_tcl("-reverse", kOpt),
              tie_int("-max_alt", kOpt, 250), tie_tcl("field_queries"),
              tie_choice_list("field_modes", kTieCallModes)},
     .answer = TieAnswer::kHandle,
     .call = [](TieCall& c) -> TieReply {
       DastSession* s = session(c);
       // One field count serves both the length checks and the size of the multi query, so the two
       // cannot disagree.
       const int n = s->get_config().get_num_fields();
       // Covers the two flag lists. The query and mode lists are left to `populate_multi_query`,
       // whose non-zero return ends the call in the same way.
       if (!fits(c.tcl("-freq_sort"), n) || !fits(c.tcl("-reverse"), n)) return kNoResult;
       DareMultiQuery query(n);
       if (populate_multi_query(c.h.interp, &query, c.tcl("field_queries"), c.tcl("field_modes")) !=
           0)
         return kNoResult;
       // The query is a local object passed by address and ends with this lambda. `c.flags != 0`
       // can stand for -no_blank because it is the row's one flag; a second flag would require
       // masks as in `count`.
       return handed(s->cross_count(&query, flags_of(c, c.tcl("-freq_sort")),
                                    flags_of(c, c.tcl("-reverse")), c.i("-max_alt"), c.flags != 0,
                                    rep()));
     },
     RESULT_TYPE,
     .check =
         [](TieCall& c) {
           // Without this check a malformed list would have a negative length, fail `fits` and end
           // as a missing result, hiding the mistake in the argument. Options that were not given
           // are skipped.
           for (const TieName name : {TieName("-freq_sort"), TieName("-reverse")})
             if (c.tcl(name) && tie_int_list_length(c.tcl(name)) < 0)
               tie_refuse(c, name, "Not a Tcl list of integers:", name.text);
         }},
    {.name = "DastSession::get_total_count",
     .args = {SESSION_OBJ, tie_help(kTotalCount), tie_string("session_field_name"),
              tie_string("entry_string")},
     .answer = TieAnswer::kWide,
     .call = [](TieCall& c) -> TieReply {
       // The cast matches the reply to the row's `kWide` answer, whatever integer type the session
       // returns.
       return static_cast<long long>(
           session(c)->get_total_count(c.s("session_field_name"), c.s("entry_string")));
     }},
    {.name = "DastSession::get_total_count_by_idx",
     .args = {SESSION_OBJ, tie_help(kTotalCountByIdx), tie_int("session_field_idx"),
              tie_string("entry_string")},
     .answer = TieAnswer::kWide,
     .call = [](TieCall& c) -> TieReply {
       // The integer argument selects the overload that takes a field index, so no name lookup is
       // involved.
       return static_cast<long long>(
           session(c)->get_total_count(c.i("session_field_idx"), c.s("entry_string")));
     }},
    {.name = "DastSession::dedup_context",
     .args = {SESSION_OBJ, tie_help(kDedupContext), tie_flag("-global", 0),
              tie_string("-save_field", kOpt, nullptr), tie_string("field")},
     .call = [](TieCall& c) -> TieReply {
       // -global is the row's one flag, so a non-zero test is enough. The save field is null when
       // not given.
       return session(c)->dedup_context(c.s("field"), c.flags != 0, c.s("-save_field"));
     }},
    {.name = "DastSession::widen_context",
     .args = {SESSION_OBJ, tie_help(kWidenContext), tie_string("-save_field", kOpt, nullptr),
              tie_string("field")},
     .call = [](TieCall& c) -> TieReply {
       // Takes the reporter as well, which `dedup_context` does not.
       return session(c)->widen_context(c.s("field"), c.s("-save_field"), rep());
     }},
    {.name = "DastSession::clear_context",
     .args = {SESSION_OBJ, tie_help(kClearContext)},
     .call = [](TieCall& c) -> TieReply { return session(c)->clear_context(); }},
    {.name = "DastSession::add_context_sort_key",
     .args = {SESSION_OBJ, tie_help(kAddSortKey), tie_eval(), tie_string("sort_field"),
              tie_string("sort_abstr", kOptional, "MIN")},
     .call = [](TieCall& c) -> TieReply {
       // The abstraction name becomes a sort mode before the session sees it. A call without the
       // second argument is translated as MIN.
       return session(c)->add_context_sort_key(c.s("sort_field"), get_sort_mode(c.s("sort_abstr")));
     }},
    {.name = "DastSession::clear_context_sort_key",
     .args = {SESSION_OBJ, tie_help(kClearSortKey)},
     .call = [](TieCall& c) -> TieReply { return session(c)->clear_context_sort_key(); }},
    // A negative size is an answer, not an error.
    {.name = "DastSession::get_context_size",
     .args = {SESSION_OBJ, tie_help(kContextSize)},
     .answer = TieAnswer::kWide,
     .call = [](TieCall& c) -> TieReply {
       // With the error switch left on, a negative count would be taken for a failure.
       return static_cast<long long>(session(c)->get_context_size());
     },
     .error_switch = false},
    {.name = "DastSession::load_delset",
     .args = {SESSION_OBJ, tie_help(kLoadDelset), tie_string("filename")},
     .call = [](TieCall& c) -> TieReply { return session(c)->load_delset(c.s("filename")); }},
};
// Attaches the table to `tie_session_module`, which the field and layout tables name too, so
// command names should stay distinct across them.
TIE_ROWS(tie_session_module, kCountRows);

}  // namespace

// The result-handling commands of the module `tie_session`: the session's cached result
// (cache, view, hand over), a status-only result, record rows, copying a field's result,
// delayed transforms, reshaped qualities, the result type and the query summary. Rows of thin
// commands over the kernel (tie_table.h). A result the session takes loses its handles first;
// one it hands over is registered as the script's.

#include <memory>
#include <string_view>

#include "interface/pltie/tie_session.h"
#include "interface/pltie/tie_session_call.h"
#include "interface/pltie/tie_session_result.h"
#include "interface/pltie/tie_table.h"
#include "kernel/ace/ace_reporter.h"
#include "kernel/dare/result/dare_result.h"
#include "kernel/dare/session/dare_session.h"
#include "kernel/dast/count/dast_context_sorter.h"
#include "support/tie/tie_module.h"
#include "support/tie/tie_registry.h"

namespace {

// Each command is one table row: a name, an argument list and a small lambda. The lambda fetches
// the parsed words by name from the call, reaches the session through `session(c)` and turns the
// kernel's return value into the reply. Results travel in two directions: rows that answer with
// one pass it through `handed`, which gives up C++ ownership, while `DastSession::cache` takes one
// from the script and erases its handle before the session gets it. The remaining rows answer with
// a number or a string and leave ownership as it was.
constexpr int kOpt = TieHandle::kOptionValue;
constexpr int kOptional = TieHandle::kOptional;

// The parameter names in these texts are written by hand, apart from the argument lists in the
// rows below, so renaming an argument means changing both.
constexpr const char* kCache =
    "Deletes the session's cached result and caches the given one, which is the session's\n"
    "from then on (its handle is gone). Returns 0.\n"
    "(result) the result to cache (none: the cache is only emptied)";
constexpr const char* kView =
    "Returns the cached result: itself (the session keeps none) for fromval at most 0 and\n"
    "toval -1, else a copy with the suggestions from fromval to toval.\n"
    "(fromval) the first suggestion (inclusive; default -1)\n"
    "(toval)   the end (exclusive; -1: to the end)";
constexpr const char* kResult = "Returns an empty result with the session's status.";
constexpr const char* kGetRow =
    "Returns records of the context, or the listed records, as suggestions of quality 255.\n"
    "(record_list) record ids separated by |, each an id or a range a-b (empty: the context)\n"
    "(-reverse)    the page counts from the end and comes out in reverse order\n"
    "(-sort_field) blank-separated session field names, each with an optional leading + or -\n"
    "              and then < or > (the group's minimum or maximum)\n"
    "(-from)       the first position (inclusive; default 0)\n"
    "(-to)         the end (exclusive; -1: to the end)\n"
    "(-sort_abstr) MIN, MAX or DEFAULT: the key an abstracted record takes";
constexpr const char* kCopyResult =
    "Gives the target field the source field's query, mode and result. Returns 0 if "
    "successful.\n(field_from) the source session field\n(field_to)   the target session field";
constexpr const char* kGetCachedResult =
    "Hands the session's cached result over; the session keeps none.";
constexpr const char* kTransformRes =
    "Applies the result transforms that a delayed result left out. Returns 0.\n"
    "(result) the result";
constexpr const char* kFillTeaser =
    "Adds the strings the field's current result matched to the teaser. Returns 0 also when\n"
    "the field is unknown or has no result, -1 when a match cannot be added.\n"
    "(teaser)      the teaser builder\n"
    "(field)       the session field name\n"
    "(-with_alias) with the matches' aliases\n"
    "(-min_value)  only candidates of at least this quality (default 0)";
constexpr const char* kReshapeQuality =
    "Returns the quality rescaled by the field's quality shape.\n"
    "(field)  the session field name\n"
    "(qual)   the quality\n"
    "(-empty) the field's empty-value confidence instead, when it has one";
// The values are bits and combine: 3 stands for strings and qualities together.
constexpr const char* kGetResultType =
    "Returns the result type: 1 strings, 2 qualities, 4 candidates.";
constexpr const char* kSetResultType =
    "Sets the result type to the or of the flags and type, and returns it.\n"
    "(type)     the type bits (default 0)\n"
    "(-strings) the field strings (1)\n"
    "(-quality) the field qualities (2)";
constexpr const char* kGetSummary =
    "Returns the query summary: per field its mode code and query, joined by \".\".";

using tie_session_call::session;

// `release` gives the pointer up without deleting it, so from here on only the reply carries the
// result. The cast to `const void*` drops its type as well, which is why each row that uses this
// also sets `kHandle` and `RESULT_TYPE`. An empty pointer yields a null reply.
TieReply handed(std::unique_ptr<DastResult> r) {
  return TieReply(static_cast<const void*>(r.release()));
}

#define SESSION_OBJ tie_obj<DastSession>("obj")
// Expands to a designated initializer, not a value. It has to follow `.call` in a row, because C++
// wants designators in the order the members are declared.
#define RESULT_TYPE .answer_type = tie_type_name<DastResult*>()

const TieRow kViewRows[] = {
    // The session owns the result from now on: its handle and its parts' go first.
    {.name = "DastSession::cache",
     .args = {SESSION_OBJ, tie_help(kCache), tie_eval(),
              tie_obj<DastResult>("result", kOptional, TieHandle::kOwnedOnly)},
     .call = [](TieCall& c) -> TieReply {
       // Null when the script leaves the word out. `kOwnedOnly` in the argument list limits the
       // command to results the script owns, since ownership moves to the session here.
       DastResult* r = c.obj<DastResult>("result");
       // Must run before `cache`: a handle left behind would let the script use or delete a result
       // that the session now deletes itself.
       if (r) tie_erase(r);
       // A null `r` goes through on purpose; it empties the cache.
       return session(c)->cache(r);
     }},
    {.name = "DastSession::view",
     .args = {SESSION_OBJ, tie_help(kView), tie_eval(), tie_int("fromval", kOptional, -1),
              tie_int("toval", kOptional, -1)},
     .answer = TieAnswer::kHandle,
     .call = [](TieCall& c) -> TieReply {
       // With both defaults, -1 and -1, the cached result itself leaves the session, so a second
       // such call finds nothing cached. With 0 and 10 the script gets a copy of suggestions 0 to
       // 9 and the cache stays; 1 and -1 also gives a copy.
       return handed(session(c)->view(c.i("fromval"), c.i("toval")));
     },
     RESULT_TYPE},
    {.name = "DastSession::result",
     .args = {SESSION_OBJ, tie_help(kResult)},
     .answer = TieAnswer::kHandle,
     .call = [](TieCall& c) -> TieReply { return handed(session(c)->result()); },
     RESULT_TYPE},
    // With -reverse and the sort mode left at DEFAULT a group sorts by its largest key.
    {.name = "DastSession::get_row",
     .args = {SESSION_OBJ, tie_help(kGetRow), tie_flag("-reverse", 0),
              tie_string("-sort_field", kOpt, nullptr), tie_int("-from", kOpt, 0),
              tie_int("-to", kOpt, -1), tie_string("-sort_abstr", kOpt, "DEFAULT"),
              tie_string("record_list")},
     .answer = TieAnswer::kHandle,
     .call = [](TieCall& c) -> TieReply {
       // `-reverse` is the only flag of this row, so a nonzero word means it was given.
       const bool reverse = c.flags != 0;
       // Compares the text, not the pointer. Leaving the option out and writing DEFAULT look the
       // same here.
       const bool by_default = std::string_view(c.s("-sort_abstr")) == "DEFAULT";
       // An explicit MIN or MAX holds in either direction: `-reverse -sort_abstr MIN` still sorts
       // by the smallest key. Without `-reverse`, DEFAULT goes to `get_sort_mode` like the other
       // names.
       const int mode = reverse && by_default ? kSortMax : get_sort_mode(c.s("-sort_abstr"));
       // Arguments are fetched by name, so their order here need not match the row's list. The
       // sort field is null when the option is missing.
       return handed(session(c)->get_row(c.s("record_list"), c.s("-sort_field"), c.i("-from"),
                                         c.i("-to"), reverse, mode, AceReporter::use_default()));
     },
     RESULT_TYPE},
    {.name = "DastSession::copy_result",
     .args = {SESSION_OBJ, tie_help(kCopyResult), tie_string("field_from"), tie_string("field_to")},
     .call = [](TieCall& c) -> TieReply {
       return session(c)->copy_result(c.s("field_from"), c.s("field_to"));
     }},
    {.name = "DastSession::get_cached_result",
     .args = {SESSION_OBJ, tie_help(kGetCachedResult)},
     .answer = TieAnswer::kHandle,
     .call = [](TieCall& c) -> TieReply { return handed(session(c)->get_cached_result()); },
     RESULT_TYPE},
    {.name = "DastSession::transform_res",
     .args = {SESSION_OBJ, tie_help(kTransformRes), tie_obj<DastResult>("result")},
     .call = [](TieCall& c) -> TieReply {
       // The result is only borrowed: no handle is erased and ownership is not required, so the
       // script's handle stays usable afterwards.
       return session(c)->transform_res(c.obj<DastResult>("result"));
     }},
    {.name = "DastSession::fill_teaser",
     .args = {SESSION_OBJ, tie_help(kFillTeaser), tie_flag("-with_alias", 0),
              tie_int("-min_value", kOpt, 0), tie_obj<TeraTeaser>("teaser"), tie_string("field")},
     .call = [](TieCall& c) -> TieReply {
       return session(c)->fill_teaser(c.obj<TeraTeaser>("teaser"), c.s("field"), c.flags != 0,
                                      c.i("-min_value"));
     }},
    {.name = "DastSession::reshape_quality",
     .args = {SESSION_OBJ, tie_help(kReshapeQuality), tie_flag("-empty", 0), tie_string("field"),
              tie_int("qual")},
     .call = [](TieCall& c) -> TieReply {
       // `qual` is a required word even with `-empty`; it still counts for a field that has no
       // empty-value confidence.
       return session(c)->reshape_quality(c.s("field"), c.i("qual"), c.flags != 0);
     }},
    {.name = "DastSession::get_result_type",
     .args = {SESSION_OBJ, tie_help(kGetResultType)},
     .call = [](TieCall& c) -> TieReply { return session(c)->get_config().get_result_type(); }},
    {.name = "DastSession::set_result_type",
     .args = {SESSION_OBJ, tie_help(kSetResultType), tie_flag("-strings", 0),
              tie_flag("-quality", 1), tie_eval(), tie_int("type", kOptional, 0)},
     .call = [](TieCall& c) -> TieReply {
       // The second argument of `tie_flag` is a bit number, so `-strings` (bit 0) gives 1 and
       // `-quality` (bit 1) gives 2, matching the type bits without translation. Both flags with
       // type 4 give 3 | 4 = 7. Candidates have no flag and need the number. A call with neither
       // flags nor type sets 0; it does not merely read the type.
       return session(c)->set_result_type(c.flags | c.i("type"));
     }},
    {.name = "DastSession::get_summary",
     .args = {SESSION_OBJ, tie_help(kGetSummary)},
     .answer = TieAnswer::kString,
     .call = [](TieCall& c) -> TieReply {
       // The summary is built with the call's pool, so nothing is freed here. The cast selects a
       // text reply, where `handed` uses `const void*` for objects.
       return static_cast<const char*>(session(c)->get_config().get_summary(&c.h.pool));
     }},
};
// Registers the whole table with the module, so a new command needs just another row above.
TIE_ROWS(tie_session_module, kViewRows);

}  // namespace

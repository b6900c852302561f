// The field layout and property commands of the module `tie_session`: the session fields'
// names, indexes, current queries and modes, the base field behind each, the session's current
// base (its fields, records and encoding), a field's method and its property bits. Rows of
// thin read-only commands over the kernel (tie_table.h); every one keeps the error switch on.

#include "interface/pltie/tie_session.h"
#include "interface/pltie/tie_session_call.h"
#include "interface/pltie/tie_table.h"
#include "kernel/dare/session/dare_session.h"
#include "support/tie/tie_module.h"

namespace {

// Answers questions about a session's fields and its current base through rows that change
// nothing. Facts about the field layout come from the configuration, while those that depend on
// the current base are asked of the session itself. Fields are addressed by name in some commands
// and by index in others, and `get_field_index` and `get_field_name` convert between the two. The
// lambdas pass the kernel's answer straight on, except for the name list, which is assembled here.
constexpr const char* kGetNumFields = "Returns the number of session fields of the session.";
constexpr const char* kGetFieldNames = "Returns the session field names in index order.";
constexpr const char* kGetFieldIndex =
    "Returns the index of a session field.\n(field_name) the session field name";
constexpr const char* kGetFieldName =
    "Returns the name of a session field.\n(field) the session field index";
constexpr const char* kGetFieldQuery =
    "Returns the current query of a session field, empty when it has none.\n"
    "(field) the session field index";
constexpr const char* kGetFieldMode =
    "Returns the current call mode of a session field in lower case (empty, approx, ...;\n"
    "noop for none).\n"
    "(field) the session field index";
// Starts from a session field name and answers an index among base fields. The next command
// answers the same kind of index but starts from a base field name, so the two are not
// interchangeable when the names differ.
constexpr const char* kGetRelatedIndex =
    "Returns the base field index of a session field's own base field.\n"
    "(field_name) the session field name";
constexpr const char* kGetBuildIndex =
    "Returns the index of a base field in the session's current base.\n"
    "(field_name) the base field name";
constexpr const char* kGetNumBuildFields =
    "Returns the number of base fields of the session's current base.";
constexpr const char* kGetNumRecords =
    "Returns the number of records of the session's current base.";
constexpr const char* kGetEncoding =
    "Returns the character encoding of the session's current base.";
constexpr const char* kGetFieldMethod =
    "Returns the matching method of a field's base field (such as EDIT), CONTEXT for a\n"
    "control field.\n"
    "(field_name) the session field name";
// The bits are added into one integer: an aliased, numeric, countable field has 0x04 + 0x40 +
// 0x800 = 0x844, which a script receives as 2116. The highest bit listed is 0x10000, so the sum
// stays positive and cannot be mistaken for a negative error code.
constexpr const char* kGetFieldProperties =
    "Returns the property bits of a session field:\n"
    "  NO_SELECT 0x01, NO_SUGGEST 0x02, HAS_ALIAS 0x04, BEST_ALIAS_ONLY 0x08,\n"
    "  IS_SECONDARY 0x10 (never set), IS_VIRTUAL 0x20 (never set), IS_NUMERIC 0x40,\n"
    "  IS_INTERVAL 0x80, HAS_PRIMARY_INDEX 0x100, HAS_PARTIAL_INDEX 0x200,\n"
    "  IN_CROSS_INDEX 0x400 (never set), IS_COUNTABLE 0x800, LATE_LINK 0x1000,\n"
    "  BIAS 0x2000 (never set), IS_SORTABLE 0x4000, IS_HIERARCHY 0x8000,\n"
    "  IS_DEFAULT_ABSTRACTION 0x10000\n"
    "(field_name) the session field name";
// Counts distinct values in the base field, not records: the values a, a, b count as 2.
constexpr const char* kGetFieldNumUnique =
    "Returns the number of unique values of a session field's own base field.\n"
    "(field_name) the session field name";

using tie_session_call::session;
// A const view of the configuration, so a row that tried to call a changing method through it
// would not compile. It takes the place of the `config` that the field commands import from
// `tie_session_call`; importing that one here as well would clash with it.
const DareSessionConfig& config(TieCall& c) {
  return session(c)->get_config();
}

#define SESSION_OBJ tie_obj<DastSession>("obj")

// No row turns the error switch off, so a negative answer, such as the index of an unknown field,
// reaches the script as an error and not as a number.
const TieRow kLayoutRows[] = {
    {.name = "DastSession::get_num_fields",
     .args = {SESSION_OBJ, tie_help(kGetNumFields)},
     .call = [](TieCall& c) -> TieReply { return config(c).get_num_fields(); }},
    {.name = "DastSession::get_field_names",
     .args = {SESSION_OBJ, tie_help(kGetFieldNames)},
     .answer = TieAnswer::kList,
     .call = [](TieCall& c) -> TieReply {
       // A session without fields answers this empty list, which is different from a missing list
       // and therefore no error.
       Tcl_Obj* names = Tcl_NewListObj(0, nullptr);
       // Walking the indexes upwards makes the position in the list equal to the field index: the
       // third name belongs to index 2. Scripts that build per-field lists, as for `cross_count`
       // or `set_field_rescales`, depend on this order. The length of -1 tells Tcl to read the
       // name up to its terminating zero.
       for (int i = 0; i < config(c).get_num_fields(); ++i)
         Tcl_ListObjAppendElement(nullptr, names,
                                  Tcl_NewStringObj(config(c).get_field_name(i), -1));
       // The new list is handed over through the reply and is not released here.
       return names;
     }},
    {.name = "DastSession::get_field_index",
     .args = {SESSION_OBJ, tie_help(kGetFieldIndex), tie_string("field_name")},
     .call = [](TieCall& c) -> TieReply { return config(c).get_field_index(c.s("field_name")); }},
    {.name = "DastSession::get_field_name",
     .args = {SESSION_OBJ, tie_help(kGetFieldName), tie_int("field")},
     .answer = TieAnswer::kString,
     .call = [](TieCall& c) -> TieReply { return config(c).get_field_name(c.i("field")); }},
    {.name = "DastSession::get_field_query",
     .args = {SESSION_OBJ, tie_help(kGetFieldQuery), tie_int("field")},
     .answer = TieAnswer::kString,
     .call = [](TieCall& c) -> TieReply { return config(c).get_field_query(c.i("field")); }},
    {.name = "DastSession::get_field_mode",
     .args = {SESSION_OBJ, tie_help(kGetFieldMode), tie_int("field")},
     .answer = TieAnswer::kString,
     .call = [](TieCall& c) -> TieReply { return config(c).get_field_mode(c.i("field")); }},
    {.name = "DastSession::get_related_index",
     .args = {SESSION_OBJ, tie_help(kGetRelatedIndex), tie_string("field_name")},
     .call = [](TieCall& c) -> TieReply { return config(c).get_related_index(c.s("field_name")); }},
    {.name = "DastSession::get_build_index",
     .args = {SESSION_OBJ, tie_help(kGetBuildIndex), tie_string("field_name")},
     .call = [](TieCall& c) -> TieReply { return session(c)->get_build_index(c.s("field_name")); }},
    {.name = "DastSession::get_num_build_fields",
     .args = {SESSION_OBJ, tie_help(kGetNumBuildFields)},
     .call = [](TieCall& c) -> TieReply { return session(c)->get_num_build_fields(); }},
    {.name = "DastSession::get_num_records",
     .args = {SESSION_OBJ, tie_help(kGetNumRecords)},
     .call = [](TieCall& c) -> TieReply { return session(c)->get_num_records(); }},
    {.name = "DastSession::get_encoding",
     .args = {SESSION_OBJ, tie_help(kGetEncoding)},
     .answer = TieAnswer::kString,
     .call = [](TieCall& c) -> TieReply { return session(c)->get_encoding(); }},
    {.name = "DastSession::get_field_method",
     .args = {SESSION_OBJ, tie_help(kGetFieldMethod), tie_string("field_name")},
     .answer = TieAnswer::kString,
     .call = [](TieCall& c) -> TieReply { return config(c).get_field_method(c.s("field_name")); }},
    {.name = "DastSession::get_field_properties",
     .args = {SESSION_OBJ, tie_help(kGetFieldProperties), tie_string("field_name")},
     .call = [](TieCall& c) -> TieReply {
       // Returned undecoded; a script tests a property by masking the number with the values of
       // the help text.
       return config(c).get_field_properties(c.s("field_name"));
     }},
    {.name = "DastSession::get_field_num_unique",
     .args = {SESSION_OBJ, tie_help(kGetFieldNumUnique), tie_string("field_name")},
     .call = [](TieCall& c) -> TieReply {
       // Asked of the session and not of the configuration, because the number depends on the
       // contents of the current base.
       return session(c)->get_field_num_unique(c.s("field_name"));
     }},
};
// Adds the rows to the same module as the count and field commands, so a script finds them all on
// one session handle.
TIE_ROWS(tie_session_module, kLayoutRows);

}  // namespace

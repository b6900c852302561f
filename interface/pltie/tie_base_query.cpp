// The queries of the module `tie_base`: what a script reads of a record base (settings, fields,
// detectors, records, collation order), the call-mode names, the text dump of a base, and the
// combined view of a main base and its increment. Rows of thin commands (tie_table.h); the
// record list is the module's own logic, below; the dump is the kernel's (dast_tsv_dump.h).
//
// A built base and a combined base serve as their own recall interface: their handles are
// taken wherever a `DastBaseRecall` is asked, so that a script opens sessions on bases it built.

#include <cstdio>
#include <cstring>
#include <memory>
#include <type_traits>

#include "interface/pltie/tie_base.h"
#include "interface/pltie/tie_table.h"
#include "kernel/ace/ace_attach.h"
#include "kernel/dast/build/dast_tsv_dump.h"
#include "kernel/dast/count/dast_multi_base.h"
#include "kernel/dast/field/dast_base.h"
#include "kernel/dast/field/dast_field.h"
#include "kernel/dast/frame/dast_options.h"
#include "support/tie/tie_module.h"
#include "support/tie/tie_registry.h"

namespace {

constexpr int kRequired = TieHandle::kRequired;

// ---- help texts

constexpr const char* kGetBaseRecall = "This routine returns the recall interface for this base.\n";
constexpr const char* kGetEncoding =
    "This routine returns a string containing the project encoding.\n";
constexpr const char* kGetPreSort = "This routine returns the number of presort files.\n";
constexpr const char* kGetSort = "This routine returns the sort level (0-100).\n";
constexpr const char* kGetLatelinkField =
    "This routine returns the late link flag for a given field.\n";
constexpr const char* kGetVersionString =
    "This routine returns a string containing the current Pellimar version.\n";
constexpr const char* kGetFieldIndex = "Get the index number from a fieldname.\n";
constexpr const char* kGetDetectorIndex =
    "Converts a detector name into an index.\n(name) Name of the detector";
constexpr const char* kGetSessionConfig =
    "Returns the string that can be used to configure a session";
constexpr const char* kGetNumFields = "Returns the number of fields in base.\n";
constexpr const char* kGetFieldType =
    "Gets the field type for the specified field.\nTreat control fields as keyword,\nsince they "
    "cannot be reevaluated properly.\n";
constexpr const char* kGetNumRecords = "Returns the number of static records in the database.\n";
constexpr const char* kGetFieldName = "Gets the name of the specified field.\n";
constexpr const char* kGetFieldTeraName =
    "Prepares a string with the tera file name.\nThis is mostly for making it explicit. The "
    "format is simply:\n[access_dir]/[fieldname].tera.\n";
constexpr const char* kGetDetectorBinName =
    "Prepares a string with the detector file name.\nThis is mostly for making it explicit. The "
    "format is simply:\n[access_dir]/[detectorname].det.bin.\n";
constexpr const char* kCompareCollation =
    "This routine compares two strings according to the collation on the specified field.\n";
constexpr const char* kGetCallMode =
    "Converts string representation to enum value for call mode.\nThe possible strings are (use "
    "all upper or all lower case):\n'approx', 'complete', 'detect', 'exact'";
constexpr const char* kDastMultiBase = "Create new DastMultiBase.\n";

// Both classes have their recall interface at their own address, as the registry's is-a rule
// needs (tie_registry.h).
[[maybe_unused]] const int bases_are_recalls = [] {
  static_assert(std::is_base_of_v<DastBaseRecall, DastBase>);
  static_assert(std::is_base_of_v<DastBaseRecall, DastMultiBase>);
  const char* recall = tie_type_name<DastBaseRecall*>();
  return tie_declare_base(tie_type_name<DastBase*>(), recall) +
         tie_declare_base(tie_type_name<DastMultiBase*>(), recall);
}();

DastBase* base(TieCall& c) {
  return c.obj<DastBase>("obj");
}

// ---- records

// The kernel reads a record and a field by index unchecked: both are refused here.
void check_record(TieCall& c, TieName k) {
  const long long record = c.i(k);
  if (record < 1 || record >= static_cast<long long>(base(c)->get_num_records()))
    tie_refuse(c, k, "Record number outside the base's records:", "ind");
}
void check_field(TieCall& c, TieName k, const char* name) {
  if (c.i(k) < 0 || c.i(k) >= base(c)->get_num_fields())
    tie_refuse(c, k, "Field index outside the base's fields:", name);
}

// One {length content} pair per field; a field without content gives {0 {}}.
Tcl_Obj* record_list(TieCall& c) {
  DastBase* b = base(c);
  const int n = b->get_num_fields();
  AceAttach& pool = c.h.pool;
  auto* lengths = pool.alloc_array<int>(n > 0 ? n : 1);
  auto** contents = pool.alloc_array<const char*>(n > 0 ? n : 1);
  auto** pairs = pool.alloc_array<Tcl_Obj*>(n > 0 ? n : 1);
  for (int i = 0; i < n; ++i) lengths[i] = 0, contents[i] = nullptr;
  if (b->get_line(static_cast<uint32_t>(c.i("ind")), lengths, contents, &pool) < 0) return nullptr;
  for (int i = 0; i < n; ++i) {
    Tcl_Obj* pair[2] = {Tcl_NewIntObj(contents[i] ? lengths[i] : 0),
                        Tcl_NewStringObj(contents[i] ? contents[i] : "", -1)};
    pairs[i] = Tcl_NewListObj(2, pair);
  }
  return Tcl_NewListObj(n, pairs);
}

#define BASE_OBJ tie_obj<DastBase>("obj")

const TieRow kQueryRows[] = {
    // ---- settings
    {.name = "DastBase::get_base_recall",
     .args = {BASE_OBJ, tie_help(kGetBaseRecall)},
     .answer = TieAnswer::kHandle,
     .call = [](TieCall& c) -> TieReply { return base(c); },
     .answer_type = tie_type_name<DastBase*>()},
    {.name = "DastBase::get_encoding",
     .args = {BASE_OBJ, tie_help(kGetEncoding)},
     .answer = TieAnswer::kString,
     .call = [](TieCall& c) -> TieReply { return base(c)->get_encoding(); }},
    {.name = "DastBase::get_preSort",
     .args = {BASE_OBJ, tie_help(kGetPreSort)},
     .call = [](TieCall& c) -> TieReply { return base(c)->get_presort(); }},
    {.name = "DastBase::get_sort",
     .args = {BASE_OBJ, tie_help(kGetSort)},
     .call = [](TieCall& c) -> TieReply { return base(c)->get_sort_level(); }},
    {.name = "DastBase::get_latelink_field",
     .args = {BASE_OBJ, tie_help(kGetLatelinkField), tie_string("field")},
     .call = [](TieCall& c) -> TieReply {
       const int field = base(c)->get_field_index(c.s("field"));
       return field < 0 ? -1 : base(c)->get_latelink_field(field);
     }},
    {.name = "DastBase::get_version_string",
     .args = {BASE_OBJ, tie_help(kGetVersionString)},
     .answer = TieAnswer::kString,
     .call = [](TieCall& c) -> TieReply {
       const char* version = base(c)->get_version();
       return *version ? version : nullptr;
     }},
    {.name = "DastBase::get_field_index",
     .args = {BASE_OBJ, tie_help(kGetFieldIndex), tie_string("fieldname")},
     .call = [](TieCall& c) -> TieReply { return base(c)->get_field_index(c.s("fieldname")); }},
    {.name = "DastBase::get_detector_index",
     .args = {BASE_OBJ, tie_help(kGetDetectorIndex), tie_string("name")},
     .call = [](TieCall& c) -> TieReply { return base(c)->get_detector_index(c.s("name")); }},
    {.name = "DastBase::get_session_config",
     .args = {BASE_OBJ, tie_help(kGetSessionConfig)},
     .answer = TieAnswer::kString,
     .call = [](TieCall& c) -> TieReply { return base(c)->get_session(); }},

    // ---- fields, detectors, records
    {.name = "DastBase::get_num_fields",
     .args = {BASE_OBJ, tie_help(kGetNumFields)},
     .call = [](TieCall& c) -> TieReply { return base(c)->get_num_fields(); }},
    {.name = "DastBase::get_field_type",
     .args = {BASE_OBJ, tie_help(kGetFieldType), tie_int("field")},
     .call = [](TieCall& c) -> TieReply { return base(c)->get_field_type(c.i("field")); }},
    {.name = "DastBase::get_num_records",
     .args = {BASE_OBJ, tie_help(kGetNumRecords)},
     .call = [](TieCall& c) -> TieReply {
       return static_cast<long long>(base(c)->get_num_records());
     }},
    {.name = "DastBase::get_field_name",
     .args = {BASE_OBJ, tie_help(kGetFieldName), tie_int("field")},
     .answer = TieAnswer::kString,
     .call = [](TieCall& c) -> TieReply { return base(c)->get_field_name(c.i("field")); }},
    // A field with a word list has no file name on a base without an access directory.
    {.name = "DastBase::get_field_tera_name",
     .args = {BASE_OBJ, tie_help(kGetFieldTeraName), tie_int("field")},
     .answer = TieAnswer::kString,
     .call = [](TieCall& c) -> TieReply {
       const char* name = base(c)->get_field_tera_name(c.i("field"), &c.h.pool);
       if (name && !*name && (base(c)->get_field_type(c.i("field")) & HAS_INDEX) &&
           !*base(c)->get_access_dir())
         return static_cast<const char*>(nullptr);
       return name;
     }},
    {.name = "DastBase::get_detector_bin_name",
     .args = {BASE_OBJ, tie_help(kGetDetectorBinName), tie_int("det")},
     .answer = TieAnswer::kString,
     .call = [](TieCall& c) -> TieReply {
       return base(c)->get_detector_bin_name(c.i("det"), &c.h.pool);
     }},
    {.name = "DastBase::get_record",
     .args = {BASE_OBJ, tie_int("ind")},
     .answer = TieAnswer::kList,
     .call = [](TieCall& c) -> TieReply { return record_list(c); },
     .check = [](TieCall& c) { check_record(c, "ind"); }},
    // A comparison is any integer: a negative one is an answer, not a failure.
    {.name = "DastBase::compare_collation",
     .args = {BASE_OBJ, tie_help(kCompareCollation), tie_int("idx"), tie_string("string1"),
              tie_string("string2")},
     .call = [](TieCall& c) -> TieReply {
       return base(c)->compare_collation(c.i("idx"), c.s("string1"), c.s("string2"));
     },
     .error_switch = false,
     .check = [](TieCall& c) { check_field(c, "idx", "idx"); }},

    // ---- call modes and the text dump
    {.name = "DastOptions::get_call_mode",
     .args = {tie_help(kGetCallMode), tie_string("mode")},
     .call = [](TieCall& c) -> TieReply { return DastOptions::get_call_mode(c.s("mode")); },
     .timer = "DastBase_get_call_mode"},
    {.name = "__tsv_base_dump",
     .args = {BASE_OBJ, tie_string("name")},
     .call = [](TieCall& c) -> TieReply { return dast_tsv_dump(base(c), c.s("name")); },
     .timer = "__tsv_base_dump"},

    // ---- combined bases
    {.name = "DastMultiBase",
     .args = {tie_help(kDastMultiBase), tie_obj<DastBase>("main"), tie_obj<DastBase>("incr")},
     .answer = TieAnswer::kHandle,
     .call = [](TieCall& c) -> TieReply {
       return new DastMultiBase(c.obj<DastBase>("main"), c.obj<DastBase>("incr"));
     },
     .answer_type = tie_type_name<DastMultiBase*>(),
     .timer = "DastMultiBase_new",
     // The combined fields pair the main base's with the increment's, one by one.
     .check =
         [](TieCall& c) {
           if (c.obj<DastBase>("main")->get_num_fields() !=
               c.obj<DastBase>("incr")->get_num_fields())
             tie_refuse(c, "incr", "Not as many fields as the main base in", "incr");
         }},
    tie_ident_row<DastMultiBase>("DastMultiBase::ident"),
    // The script gives up its reference; the bases go with the last one.
    {.name = "~DastMultiBase",
     .args = {tie_obj<DastMultiBase>("object", kRequired, TieHandle::kOwnedOnly)},
     .answer = TieAnswer::kEmpty,
     .call = [](TieCall& c) -> TieReply {
       tie_erase(c.obj<DastMultiBase>("object"));
       c.obj<DastMultiBase>("object")->destroy();
       return TieReply::none();
     }},
    {.name = "DastMultiBase::get_base_recall",
     .args = {tie_obj<DastMultiBase>("obj"), tie_help(kGetBaseRecall)},
     .answer = TieAnswer::kHandle,
     .call = [](TieCall& c) -> TieReply { return c.obj<DastMultiBase>("obj"); },
     .answer_type = tie_type_name<DastMultiBase*>()},
};
TIE_ROWS(tie_base_module, kQueryRows);

}  // namespace

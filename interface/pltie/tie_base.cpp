// The module `tie_base`: record bases made, configured, built, saved, loaded and updated by
// script, and the methods and detectors that scripts create by name, as rows of thin commands
// over the kernel (tie_table.h). The list conversions, the hand-over of methods and detectors
// and the mapping list of a method's build options are the module's own logic, below.

#include "interface/pltie/tie_base.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "interface/pltie/tie_map.h"
#include "interface/pltie/tie_table.h"
#include "kernel/ace/ace_attach.h"
#include "kernel/ace/ace_error.h"
#include "kernel/ace/ace_md5.h"
#include "kernel/ace/ace_option.h"
#include "kernel/ace/ace_reporter.h"
#include "kernel/dast/alias/dast_alias_gen.h"
#include "kernel/dast/build/dast_base_build.h"
#include "kernel/dast/build/dast_shared_name.h"
#include "kernel/dast/field/dast_base.h"
#include "kernel/dast/frame/dast_method.h"
#include "kernel/dast/frame/dast_options.h"
#include "kernel/dime/frame/dime_regex_detector.h"
#include "kernel/dime/geo/dime_geo_detector.h"
#include "kernel/tera/text/tera_map.h"
#include "kernel/tera/text/tera_map_config.h"
#include "support/tie/tie_convert.h"
#include "support/tie/tie_module.h"
#include "support/tie/tie_registry.h"
#include "support/tie/tie_snapshot.h"

// Exposes the record-base kernel to scripts through a table in which a row names its arguments,
// may check them, and calls the kernel. A check refuses malformed lists and modes first, so the
// conversion helpers used by the call need not test them again. Converted arrays live in the pool
// of the current call. Objects created here belong to the script as handles until a hand-over
// helper erases the handle, and deleters cover those never handed over. Mapping lists take their
// own path: a keyword table drives a config object, which is then compiled into a map.
// DetectResourceOptsSetter stands outside the rows, with one procedure serving many registrations.
TIE_MODULE(tie_base_module, tie_base);

namespace {

// Detectors and methods have no destructor command: one never handed to a base goes with its
// interpreter.
const TieDeleter detector_deleter(tie_type_name<DastDetectorInterface*>(), [](void* detector) {
  // The handle reaches the deleter as an untyped pointer, so the cast must name exactly the type
  // it was stored under. That is why the rows that create detectors answer a DastDetectorInterface
  // pointer and not one to the concrete class.
  delete static_cast<DastDetectorInterface*>(detector);
});
// Methods get a deleter of their own because they are stored under a different handle type from
// detectors. It must not run for a method that a base has taken, which is why hand_method_to_field
// erases the handle.
const TieDeleter method_deleter(tie_type_name<DastBaseMethod*>(),
                                [](void* method) { delete static_cast<DastBaseMethod*>(method); });

// The upper-case hex MD5 of `n` bytes, as MD5_from_string gives it for a text.
const char* md5_hex(const char* data, long long n, AceAttach* arena) {
  MD5_CTX ctx;
  MD5_Init(&ctx);
  // The length is passed explicitly, so zero bytes inside the data are hashed like any others and
  // the data needs no terminator.
  MD5_Update(&ctx, data, static_cast<unsigned long>(n));
  unsigned char digest[16];
  MD5_Final(digest, &ctx);
  // Two hex digits for each of the 16 digest bytes make 32 characters, and the 33rd holds the
  // terminator. The text belongs to the arena, so it lives as long as the arena does and the
  // caller must not free it.
  char* hex = static_cast<char*>(arena->alloc(33));
  // Each step writes two digits and a terminator at offset 2 * i, and the next step overwrites
  // that terminator. The last one, for i = 15, writes at 30 to 32 and so closes the text. The
  // width of two keeps leading zeros: a byte of 10 becomes 0A, not A.
  for (int i = 0; i < 16; ++i) std::snprintf(hex + 2 * i, 3, "%02X", digest[i]);
  return hex;
}

// Short names for the argument kinds used throughout the rows: kOpt goes with the dashed options,
// the other two with arguments written without a dash.
constexpr int kOpt = TieHandle::kOptionValue;
constexpr int kOptional = TieHandle::kOptional;
constexpr int kRequired = TieHandle::kRequired;

// ---- help texts

constexpr const char* kDastBase = "Create new dastbase.\n";
constexpr const char* kDastBaseMake =
    "Make a dastbase.\nThis routine takes a note of the filename in the fileName parameter\n";
constexpr const char* kDastBaseSort = "Sort a dastbase.\n";
constexpr const char* kDastBaseMakeSorted = "Make a dastbase from a presorted data file.\n";
constexpr const char* kDastBaseMakeMultiTable =
    "Make a dastbase.\nThis routine takes a note of the filename in the fileName parameter\n";
constexpr const char* kDastBaseSplit =
    "Do a sort producing multiple smaller files.\nIf the sorting cannot be done in one step there "
    "is the possibility\nto do a one-level presort into smaller files and combine them using\nthe "
    "make on each file separately, but then writing to one big file again.\nFinally you can call "
    "the make without sorting!";
// The names in parentheses drop the dash that the options carry in the row: (partial_freq) is
// written -partial_freq by a script. Only fieldname and type are positional. The spaces inside the
// literals line up the printed columns, so a change of wording has to keep them.
constexpr const char* kDastBaseAssign =
    "This routine assigns the type to a field.\n(fieldname)      The field name\n(type)           "
    "The field type string in the form\n                   "
    "<featureset>|<interval>|<indexing>|<storage>\n                 where\n                   "
    "<featureset> is BASIC or ADVANCED\n                   <interval> is CHANGING or OPTIMIZED\n   "
    "                <indexing> is FULL, PARTIAL or NONE\n                   <storage> is INDEXED, "
    "ORIGINAL, NUMERIC or NOT_AT_ALL\n(report)         The reporter object\n(partial_freq)   The "
    "threshold for partial indexing\n(collation)      The string collation\n(global_alias)   "
    "Filename of global alias file\n(anti_alias)     Filename of global anti-alias "
    "file\n(abstraction)    The abstraction this field belongs to\n(do_index_empty) Whether the "
    "empty string should be indexed\n\nParameters for alias generation:\n(alias_generator_type)    "
    "      Type (native or scripting)\n(alias_generator_name)          Name for native "
    "generators\n(alias_generator_options)       Options string for "
    "configuration\n(alias_generator_configure_cmd) Script command for "
    "configuration\n(alias_generator_generate_cmd)  Script command for alias generation\n";
// The names match the arguments of the row and all of them are positional. The three lists
// pref_list, suf_list and initials_list may be empty; otherwise they need at least one entry for
// each name in fieldnames.
constexpr const char* kDastBaseAssignDetector =
    "This routine assigns a detector.\n(name)           String containing the detector "
    "name\n(type)           int value from the DetectorType enum, INDEX (1), REGEXP (2), GEO "
    "(3)\n(extra)          File name of extra string file\n(fieldnames)     List containing the "
    "detector fields\n(reeval_obj)     Fields with 'Evaluate on Field' set\n(pref_list)      List "
    "of prefixes per detector field\n(suf_list)       List of suffixes per detector "
    "field\n(no_field_data)  True if the detector has no field data\n(initials_list)  List of "
    "fields with initials\n";
constexpr const char* kDastBaseConfigureField =
    "This routine configures a field method.\nThis call can be used to add a method to a "
    "field,\nor to add a generic default method.\nThe default method is used whenever a specific "
    "field method can not be found.\nThe default method must be a secondary method.\n(fieldname) "
    "Name of the field to be configured\n(method)    The method to be configured on the field.";
constexpr const char* kDastBaseConfigureMethDetector =
    "This routine configures a detector with its internal worker detector.\n(idx)      Index of "
    "the detector in the base\n(detector) Method object used for detection";
// The wording equals that of the method variant above. What differs is the handle type the row
// accepts: a detector object here, a method object there.
constexpr const char* kDastBaseConfigureDetector =
    "This routine configures a detector with its internal worker detector.\n(idx)      Index of "
    "the detector in the base\n(detector) Detector object used for detection";
constexpr const char* kDastBaseSetIndexFields =
    "Set the primary and secondary index fields.\n(primaryids)   list of primary field "
    "ids\n(secondaryids) list of secondary field ids";
constexpr const char* kDastBaseCompileDelset =
    "Reads the textual deletion set and dumps the compiled deletion set as a binary file.";
constexpr const char* kDastBaseSetBaseName = "This routine sets the name of the base.\n";
constexpr const char* kDastBaseSetSession =
    "This routine replaces the configuration of a session.\n";
constexpr const char* kDastBaseSetLatelinkField =
    "This routine sets or unsets a the late link flag for a given field.\n";
constexpr const char* kDastBaseGetToBlockId =
    "Returns the block to which the data is covered (non-inclusive)";
constexpr const char* kDastBaseSetToBlockId =
    "Sets the block to which the data is covered (non-inclusive)";
constexpr const char* kDastBaseSetImplicitDelete =
    "Set/unsets the implicit delete flag for instant update.\n(value) 0 or 1 to turn the option "
    "off/on.";
constexpr const char* kDastBaseHasImplicitDelete =
    "Returns the current value of the implicit delete flag.";
constexpr const char* kDastBaseDump = "This routine serializes this object.\n";
constexpr const char* kDastBaseLoad = "Loads serialized object.\n";
constexpr const char* kDastBaseLoadInstantExtension = "Loads the instant extension.\n";
constexpr const char* kDastBaseMakeAccess =
    "Makes the index for the specified field.\nThe output filename stem comes from the "
    "filename\nspecified in the DastBase::make routine.\n";
constexpr const char* kDastBaseMakeAllAccess =
    "Makes the indexes for all fields and detectors.\nThe output filename stem comes from the "
    "filename\nspecified in the DastBase::make routine.\n";
constexpr const char* kDastBaseDumpAccess =
    "Serialize the index for the specified field.\nThe output filename stem comes from the "
    "filename\nspecified in the DastBase::make routine.\n";
constexpr const char* kDastBaseMakeDetector =
    "Builds a detector index from the tera files of its configured fields.\n";
constexpr const char* kDastBaseDumpDetector =
    "This routine serializes a detector method and dumps it to file.\n";
constexpr const char* kDastBaseLoadDetector = "Load the index for the specified method.";
constexpr const char* kDastBaseLoadFieldAccess = "Load the index for the specified field.";
constexpr const char* kDastBaseLoadDetectorAccess = "Load the index for the specified detector.";
constexpr const char* kDastBasePrint = "Prints out some basic information about this object.";
constexpr const char* kDastBaseMemory =
    "Converts a list of mem_points into a hierarchical tcl list.\n";
constexpr const char* kDastBaseMethodConfigureBuildOptions =
    "Configures the build options of a method.\n(build_options)  Config string to configure the "
    "build options\n(mapping_config) Tcl list to configure the mapping for this method\n";
constexpr const char* kDastBaseMethodConfigureRecallOptions =
    "Reconfigures the recall options in the method\n(config_string) Recall Options config string, "
    "to be used for reconfiguration of the method";
constexpr const char* kGetRecallOptionsDefaults =
    "Returns the defaults for the recall options of a method\n(method) Name of the method for "
    "which the recall options will be returned";
constexpr const char* kGetRecallOptionsHelpStrings =
    "Returns the help strings for the recall options of a method\n(method) Name of the method for "
    "which the help strings will be returned";
constexpr const char* kGetBuildOptionsHelpStrings =
    "Returns the help strings for the build options of a method\n(method) Name of the method for "
    "which the help strings will be returned";
constexpr const char* kGetAliasGeneratorDefaults =
    "Returns the defaults for an alias generator\n(generator) Name of the alias generator of which "
    "its defaults will be returned";
constexpr const char* kGetRegexDetector =
    "Creates a regular expression detector\n(num_fields)      The number of fields in the "
    "detector\n(expressions)     Array of regular expressions to match per field.\n                "
    "  Each regular expression may contain a single capturing group.\n(penalties)       Array of "
    "penalties per field. Apply to all hits of the detector.\n(transformations) Array of "
    "transformations per field.\n                  Apply to all hits of the regular expression.";
constexpr const char* kDetectRegexp =
    "Detects a string using a given regular expression inside a given string.\n(reg_exp)      "
    "Regular expression to be tested.\n(input_string) The string on which the regular expression "
    "will be detected.";
constexpr const char* kGetGeoDetector =
    "Creates a geo detector with the given mapping\n(map)            Map for the internal "
    "automaton\n(locations_file) File containing location strings and their corresponding "
    "coordinates";
constexpr const char* kGetMD5hash =
    "getMD5hash calculates the md5 checksum to a corresponding string";

// ---- list conversions

// The elements of a Tcl list. False for a word that is not a list.
bool elements(Tcl_Obj* list, int* n, Tcl_Obj*** out) {
  *n = 0;
  *out = nullptr;
  // A value that was not given counts as an empty list, so callers get a count of 0 and need no
  // null test of their own.
  if (!list) return true;
  // Passing no interpreter keeps Tcl from leaving an error message there; callers report in their
  // own way. The returned array belongs to the list object, so it must not be freed, and it holds
  // only while that object keeps its list form.
  return Tcl_ListObjGetElements(nullptr, list, n, out) == TCL_OK;
}

int list_length(Tcl_Obj* list) {
  int n = 0;
  Tcl_Obj** e = nullptr;
  // Gives -1 for a word that is not a list, which keeps it apart from the 0 of an empty or absent
  // list. Callers that compare lengths have to deal with -1 first.
  return elements(list, &n, &e) ? n : -1;
}

// The element texts of list value `k` as an array of `*n` strings in the call's pool (null for
// none). The row's check has refused a word that is no list.
const char** strings_of(TieCall& c, TieName k, int* n) {
  // The result of the conversion is not tested, because elements sets the count to 0 before it
  // tries. If a row lacked its check, a malformed word would therefore look like an empty list
  // here.
  Tcl_Obj** e = nullptr;
  elements(c.tcl(k), n, &e);
  if (*n == 0) return nullptr;
  // One slot more than the count is taken for the closing null, so a reader may go by the count or
  // stop at the null. The list {a b} gives *n = 2 and the array a, b, null.
  auto** texts = c.h.pool.alloc_array<const char*>(*n + 1);
  // The texts pass through tie_kernel_text with the pool of the call, so array and texts should be
  // used only while the call runs. Anything that must outlive the call has to be copied.
  for (int i = 0; i < *n; ++i) texts[i] = tie_kernel_text(Tcl_GetString(e[i]), &c.h.pool);
  texts[*n] = nullptr;
  return texts;
}

// The same for a list of integers (checked by the row's check).
int* ints_of(TieCall& c, TieName k, int* n) {
  Tcl_Obj** e = nullptr;
  elements(c.tcl(k), n, &e);
  if (*n == 0) return nullptr;
  // Unlike the string array this one has no end marker, since any integer may be a real value. The
  // count in *n is the only way to know where it ends.
  auto* values = c.h.pool.alloc_array<int>(*n);
  // The status is ignored because refuse_non_ints has already converted each element with the same
  // function. A row that reads integers this way therefore needs that check.
  for (int i = 0; i < *n; ++i) tie_get_int(nullptr, e[i], &values[i]);
  return values;
}

// Check helpers: value `k` must be a list (of integers); true when it was refused.
bool refuse_non_list(TieCall& c, TieName k, const char* name) {
  // An absent value has length 0 and passes, as does an empty list. Only the -1 of a malformed
  // word is refused.
  if (list_length(c.tcl(k)) >= 0) return false;
  tie_refuse(c, k, "Not a Tcl list:", name);
  return true;
}
bool refuse_non_ints(TieCall& c, TieName k, const char* name) {
  // The list test comes first and reports on its own. Returning true at once keeps the same value
  // from being refused a second time and tells the caller to stop checking.
  if (refuse_non_list(c, k, name)) return true;
  int n = 0;
  Tcl_Obj** e = nullptr;
  elements(c.tcl(k), &n, &e);
  for (int i = 0; i < n; ++i) {
    int value = 0;
    // The first element that does not convert ends the scan, so one refusal is made however many
    // elements are wrong. For {1 x y} the loop stops at x. The converted value is dropped here;
    // ints_of converts again when the call runs.
    if (tie_get_int(nullptr, e[i], &value) != TCL_OK) {
      tie_refuse(c, k, "Not a list of integers:", name);
      return true;
    }
  }
  return false;
}

// A load mode is one of AceWrap's four; the kernel trusts it.
void check_load_mode(TieCall& c, TieName k) {
  // Both ends are included, so 0 to 3 pass, and the default of 0 in the load rows passes as well.
  // Modes such as -1 or 4 are refused before the call can hand them to the kernel.
  if (c.i(k) < AceWrap::kRead || c.i(k) > AceWrap::kMapTouch)
    tie_refuse(c, k, "Load mode outside 0..3 for", "-map");
}

// ---- hand-over of methods and detectors

// Hands `method` to the field: a field without method takes it (the script's handle goes), a
// field with one of the same kind only copies its settings (the object is deleted). A refused
// method stays the script's.
int hand_method_to_field(DastBase* base, const char* field, DastBaseMethod* method) {
  // A negative index means the base refused the method. Returning before the handle is touched
  // leaves the script as owner, so it can try another field or let the interpreter clean up.
  const int index = base->configure_field(field, method);
  if (index < 0) return index;
  // The handle goes in both accepted cases, whether the base keeps the object or has only copied
  // from it. It goes before the delete, so no handle is left that names a freed object.
  tie_erase(method);
  // The base is asked which method it now holds at this index. If it is another object, only the
  // settings were copied and nobody owns this one any more, so it is deleted. If it is the same
  // object, the base owns it and deleting it would leave the base with a dangling pointer.
  if (base->get_method(index) != method) delete method;
  return index;
}

// The detector takes the implementation (it deletes the one it held); refused: the script's.
int hand_detector(DastBase* base, int index, DastDetectorInterface* impl) {
  const int rc = base->configure_detector(index, impl);
  // Zero counts as success, as index 0 does for fields. Erasing the handle after success prevents
  // two owners; erasing it after a refusal would leave the detector with none.
  if (rc >= 0) tie_erase(impl);
  return rc;
}

// A geo detector keeps the map it was made with: it holds a share of it, so that the script's
// `~TeraMap` cannot free the map under it.
class TieGeoDetector : public DimeGeoDetector {
 public:
  // The base class is constructed before the members, so map.get() is read while the parameter
  // still holds the share. Only then is the share moved into map_. The map has to be non-null if
  // the detector is to work with it, since the base receives the plain pointer.
  TieGeoDetector(std::shared_ptr<const TeraMap> map, const char* locations)
      : DimeGeoDetector(map.get(), locations), map_(std::move(map)) {}

 private:
  // Never read after construction: it exists only to keep the map alive. Removing it as unused
  // would let the map go when the script destroys its own handle.
  std::shared_ptr<const TeraMap> map_;
};

// Builds a detector from three parallel lists, with entry i of each describing field i. It answers
// null when a value is not a list, when a length differs from num_fields, or when there are no
// fields. With num_fields 2 and lists of 2, 2 and 1 entries the third length fails and no detector
// is made.
DastDetectorInterface* regex_detector(TieCall& c) {
  const int n = c.i("num_fields");
  Tcl_Obj* lists[3] = {c.tcl("expressions"), c.tcl("penalties"), c.tcl("transformations")};
  Tcl_Obj** items[3] = {};
  for (int l = 0; l < 3; ++l) {
    int count = 0;
    // Equal lengths are required and not just sufficient ones, because the loop below indexes all
    // three lists by the same i. A negative num_fields fails here too, as no count can match it.
    if (!elements(lists[l], &count, &items[l]) || count != n) return nullptr;
  }
  // Three empty lists with num_fields 0 get through the loop above, so this test is what stops a
  // detector without fields.
  if (n <= 0) return nullptr;
  // Holds the arrays and converted texts only until this function returns. The detector must take
  // copies of what it wants to keep.
  AceAttach scratch;
  auto** expressions = scratch.alloc_array<const char*>(n);
  auto* penalties = scratch.alloc_array<int>(n);
  auto** transforms = scratch.alloc_array<const char*>(n);
  for (int i = 0; i < n; ++i) {
    expressions[i] = tie_kernel_text(Tcl_GetString(items[0][i]), &scratch);
    // atoi reads a leading number and gives 0 for a text that does not start with one, so a
    // penalty is never a reason to refuse the list. This is looser than ints_of, which relies on a
    // strict check.
    penalties[i] = std::atoi(Tcl_GetString(items[1][i]));
    transforms[i] = tie_kernel_text(Tcl_GetString(items[2][i]), &scratch);
  }
  return new DimeRegexDetector(n, expressions, penalties, transforms);
}

// ---- help-line lists

Tcl_Obj* help_lines(AceOptionsParser* parser) {
  // Null stands for failure here and below, while a parser without help lines gives an empty list.
  // The rows decide what a null turns into: the build options row replaces it by an empty list,
  // the recall options row passes it on.
  if (!parser) return nullptr;
  AceAttach scratch;
  char** lines = nullptr;
  // The lines are placed in the scratch arena. That is enough because Tcl_NewStringObj copies its
  // text, so the list does not depend on the arena once it is built. A null line becomes an empty
  // element, which keeps the number of elements at n.
  const int n = parser->get_help_strings(&lines, &scratch);
  if (n < 0) return nullptr;
  Tcl_Obj* list = Tcl_NewListObj(0, nullptr);
  for (int i = 0; i < n; ++i)
    Tcl_ListObjAppendElement(nullptr, list, Tcl_NewStringObj(lines[i] ? lines[i] : "", -1));
  return list;
}

// Copies the texts into a new list, so they may come from the pool of the call. The entries must
// not be null, as the length of -1 makes Tcl look for the terminator. A count of zero or less
// gives an empty list.
Tcl_Obj* string_list(const char* const* texts, int n) {
  Tcl_Obj* list = Tcl_NewListObj(0, nullptr);
  for (int i = 0; i < n; ++i)
    Tcl_ListObjAppendElement(nullptr, list, Tcl_NewStringObj(texts[i], -1));
  return list;
}

// ---- shared-memory names

// A shared-memory name is a path of the script, held to the kernel's guard.
void check_shared_name(TieCall& c, TieName k) {
  // The answer is the reason for a refusal, or null when the name is accepted. The directory of
  // the base named in the same call is part of the decision, so a name is judged for that base and
  // not in general.
  if (const char* why = dast_shared_name_refusal(c.obj<DastBase>("obj")->get_access_dir(), c.s(k)))
    tie_refuse(c, k, why, "filename");
}

// ---- the rows

DastBase* base(TieCall& c) {
  // Reads the argument declared by BASE_OBJ, so it works only in rows that start with that macro.
  // Rows that name their object otherwise, such as ~DastBase, fetch it themselves.
  return c.obj<DastBase>("obj");
}

// The name "obj" is repeated in base() and in check_shared_name; a change here has to be made
// there too.
#define BASE_OBJ tie_obj<DastBase>("obj")
// Calls fetch it again as "-report". The load rows do not declare it and use the default reporter
// instead.
#define REPORT tie_obj<AceReporter>("-report", kOpt)

// Values are fetched by name, so a name in .args has to agree with the one used in .call and
// .check; the compiler does not compare them. The type returned by .call has to fit .answer, and a
// kHandle row also sets .answer_type, which decides how the handle is looked up and deleted later.
// The helpers that convert lists assume that the .check of their row has run.
const TieRow kRows[] = {
    // ---- creation and build
    {.name = "DastBase",
     .args = {tie_help(kDastBase), tie_string("-session", kOpt, nullptr),
              tie_string("-filename", kOpt, nullptr), tie_string("-access_dir", kOpt, nullptr),
              tie_string("-encoding", kOpt, "utf-8"), tie_int("-presort", kOpt, 0),
              tie_string("-sort", kOpt, "NONE"), tie_string("-version", kOpt, nullptr),
              tie_int_in("-num_abstracts", 0, 1024, kOpt, 0), tie_int("-num_hierarchies", kOpt, 0),
              tie_tcl("name_list", kOptional)},
     .answer = TieAnswer::kHandle,
     .call = [](TieCall& c) -> TieReply {
       int n = 0;
       // This has to be a statement of its own before the constructor call. C++ does not fix the
       // order in which arguments are evaluated, so n could otherwise be read before strings_of
       // sets it.
       const char** names = strings_of(c, "name_list", &n);
       return new DastBase(n, names, c.s("-session"), c.s("-filename"), c.s("-access_dir"),
                           c.s("-encoding"), c.i("-presort"), get_sort_level(c.s("-sort")),
                           c.s("-version"), c.i("-num_abstracts"), c.i("-num_hierarchies"));
     },
     .answer_type = tie_type_name<DastBase*>(),
     .timer = "DastBase_new",
     .check =
         [](TieCall& c) {
           // A malformed word has to be stopped here, because its length of -1 would pass the
           // limit below. With 64 names the list is accepted, with 65 it is refused.
           if (refuse_non_list(c, "name_list", "name_list")) return;
           if (list_length(c.tcl("name_list")) > DastBase::kMaxFields)
             tie_refuse(c, "name_list", "More than 64 field names in", "name_list");
         }},
    tie_ident_row<DastBase>("DastBase::ident"),
    // The script gives up its reference; holders of others (combined bases, sessions) keep the
    // base alive.
    {.name = "~DastBase",
     .args = {tie_obj<DastBase>("object", kRequired, TieHandle::kOwnedOnly)},
     .answer = TieAnswer::kEmpty,
     .call = [](TieCall& c) -> TieReply {
       // The handle is removed before the reference is given up, since destroy may free the object
       // and the script must not be able to name it afterwards. Only a handle the script owns is
       // accepted, so a borrowed base cannot be released this way.
       tie_erase(c.obj<DastBase>("object"));
       c.obj<DastBase>("object")->destroy();
       return TieReply::none();
     }},
    {.name = "DastBase::make",
     .args = {BASE_OBJ, tie_help(kDastBaseMake), REPORT, tie_string("-sort", kOpt, "NONE"),
              tie_string("-copyfile", kOpt, nullptr), tie_string("-outfiles", kOpt, nullptr),
              tie_string("-cache_dir", kOpt, nullptr), tie_string("filename")},
     .call = [](TieCall& c) -> TieReply {
       // The script puts the file name last, while the kernel method takes it first. Keep to the
       // names and not to the order of the row when editing this call.
       return base(c)->make(c.s("filename"), c.s("-sort"), c.s("-copyfile"), c.s("-outfiles"),
                            c.s("-cache_dir"), c.obj<AceReporter>("-report"));
     }},
    {.name = "DastBase::sort",
     .args = {BASE_OBJ, tie_help(kDastBaseSort), REPORT, tie_string("-sort", kOpt, "NONE"),
              tie_string("-copyfile", kOpt, nullptr), tie_string("filename")},
     .call = [](TieCall& c) -> TieReply {
       // Without an output file there is nothing to write the sorted records to.
       if (!c.s("-copyfile") || !*c.s("-copyfile")) return -1;
       // The test above has made sure that an output name is present and not empty. An omitted
       // option gives null and an explicitly empty one gives an empty text, and both end with -1.
       return base(c)->sort(c.s("filename"), c.s("-sort"), c.s("-copyfile"),
                            c.obj<AceReporter>("-report"));
     }},
    {.name = "DastBase::make_sorted",
     .args = {BASE_OBJ, tie_help(kDastBaseMakeSorted), REPORT,
              tie_string("-outfiles", kOpt, nullptr), tie_string("-cache_dir", kOpt, nullptr),
              tie_tcl("list_of_filenames")},
     .call = [](TieCall& c) -> TieReply {
       int n = 0;
       const char** files = strings_of(c, "list_of_filenames", &n);
       // strings_of gives null for an empty list, so the kernel is not called with a null array of
       // files. The script sees the same -1 for an empty list and for an omitted value.
       if (n == 0) return -1;
       return base(c)->make_sorted(files, n, c.s("-outfiles"), c.s("-cache_dir"),
                                   c.obj<AceReporter>("-report"));
     },
     .check = [](TieCall& c) { refuse_non_list(c, "list_of_filenames", "list_of_filenames"); }},
    {.name = "DastBase::make_multi_table",
     .args = {BASE_OBJ, tie_help(kDastBaseMakeMultiTable), REPORT,
              tie_string("-sort", kOpt, "NONE"), tie_string("-outfiles", kOpt, nullptr),
              tie_string("-cache_dir", kOpt, nullptr),
              tie_string("-master_id_field", kOpt, nullptr), tie_int("-num_master", kOpt, 0),
              tie_string("-relation_file", kOpt, nullptr), tie_int("-num_relation", kOpt, 2),
              tie_string("-slave_id_field", kOpt, nullptr),
              tie_string("-slave_file", kOpt, nullptr), tie_int("-slave_offset", kOpt, 0),
              tie_string("master_filename")},
     .call = [](TieCall& c) -> TieReply {
       // Most of the options default to null or 0 and are passed on as they are; this row does not
       // check which of them belong together. The exception in the numbers is -num_relation, which
       // starts at 2.
       return base(c)->make_multi_table(
           c.s("-master_id_field"), c.i("-num_master"), c.s("-relation_file"), c.i("-num_relation"),
           c.s("-slave_id_field"), c.s("-slave_file"), c.i("-slave_offset"), c.s("master_filename"),
           c.s("-sort"), c.s("-outfiles"), c.s("-cache_dir"), c.obj<AceReporter>("-report"));
     }},
    {.name = "DastBase::split",
     .args = {BASE_OBJ, tie_help(kDastBaseSplit), REPORT, tie_int("splits"), tie_string("filename"),
              tie_string("split_stem")},
     .call = [](TieCall& c) -> TieReply {
       // The order differs between the two sides: a script writes the number of parts before the
       // names, the kernel takes it after them.
       return base(c)->split(c.s("filename"), c.s("split_stem"), c.i("splits"),
                             c.obj<AceReporter>("-report"));
     }},

    // ---- configuration
    {.name = "DastBase::assign",
     .args = {BASE_OBJ, tie_help(kDastBaseAssign), REPORT, tie_int("-partial_freq", kOpt, -1),
              tie_string("-collation", kOpt, nullptr), tie_string("-global_alias", kOpt, nullptr),
              tie_string("-anti_alias", kOpt, nullptr),
              tie_string("-alias_generator_type", kOpt, nullptr),
              tie_string("-alias_generator_name", kOpt, nullptr),
              tie_string("-alias_generator_options", kOpt, nullptr),
              tie_string("-alias_generator_configure_cmd", kOpt, nullptr),
              tie_string("-alias_generator_generate_cmd", kOpt, nullptr),
              tie_int("-abstraction", kOpt, -1), tie_int("-do_index_empty", kOpt, 0),
              tie_string("fieldname"), tie_string("type")},
     .call = [](TieCall& c) -> TieReply {
       // The default of -1 for -partial_freq wraps to the largest unsigned value, 4294967295 with
       // 32-bit integers. Any other negative number wraps in the same way, so it arrives as a very
       // large threshold and not as a small one. The default of -1 for -abstraction stays signed.
       return base(c)->assign(
           c.s("fieldname"), c.s("type"), static_cast<unsigned int>(c.i("-partial_freq")),
           c.s("-collation"), c.s("-global_alias"), c.s("-anti_alias"),
           c.s("-alias_generator_type"), c.s("-alias_generator_name"),
           c.s("-alias_generator_options"), c.s("-alias_generator_configure_cmd"),
           c.s("-alias_generator_generate_cmd"), c.i("-abstraction"), c.obj<AceReporter>("-report"),
           c.i("-do_index_empty") != 0);
     }},
    {.name = "DastBase::assign_detector",
     .args = {BASE_OBJ, tie_help(kDastBaseAssignDetector), tie_string("name"), tie_int("type"),
              tie_string("extra"), tie_tcl("fieldnames"), tie_wide("reeval_obj"),
              tie_tcl("pref_list"), tie_tcl("suf_list"), tie_int("no_field_data"),
              tie_tcl("initials_list")},
     .call = [](TieCall& c) -> TieReply {
       // Each list has its own count, because a count of 0 later selects the substitute array for
       // that list alone. Only n, the number of fields, is passed to the kernel.
       int n = 0, np = 0, ns = 0, ni = 0;
       const char** names = strings_of(c, "fieldnames", &n);
       const char** prefixes = strings_of(c, "pref_list", &np);
       const char** suffixes = strings_of(c, "suf_list", &ns);
       const int* initials = ints_of(c, "initials_list", &ni);
       // Empty lists stand for no affix and no initials on every field.
       auto** none = c.h.pool.alloc_array<const char*>(n > 0 ? n : 1);
       // At least one element is allocated, so the substitutes are valid pointers even for a
       // detector without fields.
       auto* zeros = c.h.pool.alloc_array<int>(n > 0 ? n : 1);
       for (int i = 0; i < n; ++i) none[i] = nullptr, zeros[i] = 0;
       // A list that was given is passed as it is, an empty one is replaced by the nulls or zeros
       // made above. With three fields, an empty pref_list and suffixes {a b c}, the kernel
       // receives three null prefixes and the three suffixes.
       return base(c)->assign_detector(c.s("name"), c.i("type"), c.s("extra"), n, names,
                                       static_cast<uint64_t>(c.wide("reeval_obj")),
                                       np ? prefixes : none, ns ? suffixes : none,
                                       c.i("no_field_data") != 0, ni ? initials : zeros);
     },
     // The kernel reads one prefix, suffix and initials value per detector field.
     .check =
         [](TieCall& c) {
           // These tests have to come before the comparison of lengths. A malformed word has
           // length -1, which fails the m > 0 condition below and would be taken for an empty
           // list. The chain stops at the first refusal, so one problem is reported at a time.
           if (refuse_non_list(c, "fieldnames", "fieldnames") ||
               refuse_non_list(c, "pref_list", "pref_list") ||
               refuse_non_list(c, "suf_list", "suf_list") ||
               refuse_non_ints(c, "initials_list", "initials_list"))
             return;
           const int n = list_length(c.tcl("fieldnames"));
           static const TieName names[] = {"pref_list", "suf_list", "initials_list"};
           for (const TieName& name : names) {
             const int m = list_length(c.tcl(name));
             // Length 0 is allowed because the call fills in substitutes, and surplus entries are
             // allowed because only the first n are read. For three fields, lengths 0, 3 and 5
             // pass and 1 and 2 are refused.
             if (m > 0 && m < n) {
               tie_refuse(c, name, "Fewer entries than detector fields in", name.text);
               return;
             }
           }
         }},
    {.name = "DastBase::add_abstract",
     .args = {BASE_OBJ, tie_int("index"), tie_int("hierarchy"), tie_tcl("fieldnames")},
     .call = [](TieCall& c) -> TieReply {
       int n = 0;
       const char** names = strings_of(c, "fieldnames", &n);
       // The hierarchy position follows from the level index; the word is read, not used.
       return base(c)->add_abstract(c.i("index"), n, names);
     },
     .check = [](TieCall& c) { refuse_non_list(c, "fieldnames", "fieldnames"); }},
    {.name = "DastBase::configure_field",
     .args = {BASE_OBJ, tie_help(kDastBaseConfigureField), tie_string("fieldname"),
              tie_obj<DastBaseMethod>("method", kRequired, TieHandle::kOwnedOnly)},
     .call = [](TieCall& c) -> TieReply {
       // On success the script's handle is gone in any case, so it cannot configure the same
       // object on a second field. After a negative answer the handle is still usable.
       return hand_method_to_field(base(c), c.s("fieldname"), c.obj<DastBaseMethod>("method"));
     }},
    {.name = "DastBase::configure_meth_detector",
     .args = {BASE_OBJ, tie_help(kDastBaseConfigureMethDetector), tie_int("idx"),
              tie_obj<DastBaseMethod>("detector", kRequired, TieHandle::kOwnedOnly)},
     .call = [](TieCall& c) -> TieReply {
       // Goes through the exported function, so that this row and callers outside the file share
       // one rule for the hand-over.
       return configure_detector_overload(base(c), c.i("idx"), c.obj<DastBaseMethod>("detector"));
     }},
    {.name = "DastBase::configure_detector",
     .args = {BASE_OBJ, tie_help(kDastBaseConfigureDetector), tie_int("idx"),
              tie_obj<DastDetectorInterface>("detector", kRequired, TieHandle::kOwnedOnly)},
     .call = [](TieCall& c) -> TieReply {
       return hand_detector(base(c), c.i("idx"), c.obj<DastDetectorInterface>("detector"));
     }},
    {.name = "DastBase::set_index_fields",
     .args = {BASE_OBJ, tie_help(kDastBaseSetIndexFields), tie_tcl("primary_ids"),
              tie_tcl("secondary_ids")},
     .call = [](TieCall& c) -> TieReply {
       // Both counts are set by ints_of before the kernel call. An empty list arrives as a null
       // pointer with count 0, so either set of fields may be left empty as far as this row is
       // concerned.
       int np = 0, ns = 0;
       const int* primary = ints_of(c, "primary_ids", &np);
       const int* secondary = ints_of(c, "secondary_ids", &ns);
       return base(c)->set_index_fields(primary, np, secondary, ns);
     },
     .check =
         [](TieCall& c) {
           // The second list is looked at only when the first has passed, so a call with two bad
           // lists is refused once, for the first of them.
           if (!refuse_non_ints(c, "primary_ids", "primary_ids"))
             refuse_non_ints(c, "secondary_ids", "secondary_ids");
         }},
    {.name = "DastBase::compile_delset",
     .args = {BASE_OBJ, tie_help(kDastBaseCompileDelset), REPORT, tie_string("filename"),
              tie_tcl("id_fields"), tie_tcl("sec_id_fields")},
     .call = [](TieCall& c) -> TieReply {
       int np = 0, ns = 0;
       const char** primary = strings_of(c, "id_fields", &np);
       const char** secondary = strings_of(c, "sec_id_fields", &ns);
       // The kernel takes each count before its array here, the reverse of set_index_fields above.
       // The fields are given as texts and not as numbers, so the check tests only that both are
       // lists.
       return base(c)->compile_delset(c.s("filename"), np, primary, ns, secondary,
                                      c.obj<AceReporter>("-report"));
     },
     .check =
         [](TieCall& c) {
           if (!refuse_non_list(c, "id_fields", "id_fields"))
             refuse_non_list(c, "sec_id_fields", "sec_id_fields");
         }},
    {.name = "DastBase::set_base_name",
     .args = {BASE_OBJ, tie_help(kDastBaseSetBaseName), tie_string("name")},
     .call = [](TieCall& c) -> TieReply {
       // The reply is a fixed 0 and carries no result of the setter. The same holds for the other
       // rows here that end in return 0 after a plain call.
       base(c)->set_base_name(c.s("name"));
       return 0;
     }},
    {.name = "DastBase::set_session",
     .args = {BASE_OBJ, tie_help(kDastBaseSetSession), tie_string("config")},
     .call = [](TieCall& c) -> TieReply {
       base(c)->set_session(c.s("config"));
       return 0;
     }},
    {.name = "DastBase::set_latelink_field",
     .args = {BASE_OBJ, tie_help(kDastBaseSetLatelinkField), tie_string("fieldname"),
              tie_int("latelink")},
     .call = [](TieCall& c) -> TieReply {
       // The script names the field, the kernel setter wants its index. An unknown name ends with
       // -1, so a negative index never reaches the setter.
       const int field = base(c)->get_field_index(c.s("fieldname"));
       if (field < 0) return -1;
       return base(c)->set_latelink_field(field, c.i("latelink") != 0);
     }},
    {.name = "DastBase::get_to_block_id",
     .args = {BASE_OBJ, tie_help(kDastBaseGetToBlockId)},
     .answer = TieAnswer::kWide,
     .call = [](TieCall& c) -> TieReply { return base(c)->get_to_block_id(); }},
    {.name = "DastBase::set_to_block_id",
     .args = {BASE_OBJ, tie_help(kDastBaseSetToBlockId), tie_wide("block_id")},
     .call = [](TieCall& c) -> TieReply {
       // The block id is read as a wide integer, matching get_to_block_id, so values beyond the
       // 32-bit range go through in both directions.
       base(c)->set_to_block_id(c.wide("block_id"));
       return 0;
     }},
    {.name = "DastBase::set_implicit_delete",
     .args = {BASE_OBJ, tie_help(kDastBaseSetImplicitDelete), tie_int("value")},
     .call = [](TieCall& c) -> TieReply {
       base(c)->set_implicit_delete(c.i("value") != 0);
       return 0;
     }},
    {.name = "DastBase::has_implicit_delete",
     .args = {BASE_OBJ, tie_help(kDastBaseHasImplicitDelete)},
     .call = [](TieCall& c) -> TieReply {
       // The flag is one bit of a larger word. The comparison turns it into exactly 0 or 1, so
       // scripts do not see the position of the bit or its neighbours.
       return (base(c)->get_flags() & DastBase::kImplicitDelete) ? 1 : 0;
     }},

    // ---- files, access structures, instant update, reports
    {.name = "DastBase::dump",
     .args = {BASE_OBJ, tie_help(kDastBaseDump), REPORT, tie_string("filename")},
     .answer = TieAnswer::kWide,
     .call = [](TieCall& c) -> TieReply {
       // The cast gives the reply the integer type that a kWide answer carries. The other dump and
       // load rows do the same.
       return static_cast<long long>(base(c)->dump(c.s("filename"), c.obj<AceReporter>("-report")));
     }},
    {.name = "DastBase::load",
     .args = {BASE_OBJ, tie_help(kDastBaseLoad), tie_int("-map", kOpt, 0), tie_string("filename")},
     .answer = TieAnswer::kWide,
     .call = [](TieCall& c) -> TieReply {
       // The row has no -report option, so messages go to the default reporter. The mode is passed
       // unchanged, which is why the check has to keep it in range.
       return static_cast<long long>(
           base(c)->load(c.s("filename"), c.i("-map"), AceReporter::use_default()));
     },
     .check = [](TieCall& c) { check_load_mode(c, "-map"); }},
    {.name = "DastBase::load_instant_extension",
     .args = {BASE_OBJ, tie_help(kDastBaseLoadInstantExtension), tie_flag("-dels_only", 0),
              tie_string("filename")},
     .call = [](TieCall& c) -> TieReply {
       // -dels_only is the only flag of this row, so any bit set in c.flags means that it was
       // given. A second flag would make this test ambiguous, and each would need its own mask.
       return base(c)->load_instant_extension(c.s("filename"), c.flags != 0,
                                              AceReporter::use_default());
     },
     .check = [](TieCall& c) { check_shared_name(c, "filename"); }},
    {.name = "DastBase::apply_instant_diff_snapshotted",
     .args = {BASE_OBJ, REPORT, tie_tcl("field_strings"), tie_eval(),
              tie_int("block_id", kOptional, 1)},
     .call = [](TieCall& c) -> TieReply {
       // The count is needed only to fill the array and is not passed on. The kernel has no way to
       // notice a short array, so the check is what keeps it from reading past the end.
       int n = 0;
       const char** strings = strings_of(c, "field_strings", &n);
       return base(c)->apply_instant_diff_snapshotted(
           strings, static_cast<long long>(c.i("block_id")), c.obj<AceReporter>("-report"));
     },
     // The kernel reads one string per field.
     .check =
         [](TieCall& c) {
           if (refuse_non_list(c, "field_strings", "field_strings")) return;
           // The lengths must be equal, so surplus strings are refused as well as missing ones.
           // For a base with three fields, {a b {}} passes, since an empty string still takes its
           // place, while {a b} does not.
           if (list_length(c.tcl("field_strings")) != base(c)->get_num_fields())
             tie_refuse(c, "field_strings", "Not one string per base field in", "field_strings");
         }},
    {.name = "DastBase::make_access",
     .args = {BASE_OBJ, tie_help(kDastBaseMakeAccess), REPORT, tie_int("field")},
     .call = [](TieCall& c) -> TieReply {
       return base(c)->make_access(c.i("field"), c.obj<AceReporter>("-report"));
     }},
    {.name = "DastBase::make_all_access",
     .args = {BASE_OBJ, tie_help(kDastBaseMakeAllAccess), REPORT},
     .call = [](TieCall& c) -> TieReply {
       return base(c)->make_all_access(c.obj<AceReporter>("-report"));
     }},
    {.name = "DastBase::dump_access",
     .args = {BASE_OBJ, tie_help(kDastBaseDumpAccess), REPORT, tie_int("field"),
              tie_string("filename")},
     .answer = TieAnswer::kWide,
     .call = [](TieCall& c) -> TieReply {
       return static_cast<long long>(
           base(c)->dump_access(c.i("field"), c.s("filename"), c.obj<AceReporter>("-report")));
     }},
    {.name = "DastBase::make_detector",
     .args = {BASE_OBJ, tie_help(kDastBaseMakeDetector), REPORT, tie_int("idx")},
     .call = [](TieCall& c) -> TieReply {
       return base(c)->make_detector(c.i("idx"), c.obj<AceReporter>("-report"));
     }},
    {.name = "DastBase::dump_detector",
     .args = {BASE_OBJ, tie_help(kDastBaseDumpDetector), REPORT, tie_int("idx"),
              tie_string("filename")},
     .answer = TieAnswer::kWide,
     .call = [](TieCall& c) -> TieReply {
       return static_cast<long long>(
           base(c)->dump_detector(c.i("idx"), c.s("filename"), c.obj<AceReporter>("-report")));
     }},
    {.name = "DastBase::load_detector",
     .args = {BASE_OBJ, tie_help(kDastBaseLoadDetector), tie_int("-map", kOpt, 0), tie_int("idx"),
              tie_string("filename")},
     .answer = TieAnswer::kWide,
     .call = [](TieCall& c) -> TieReply {
       // The range of the mode is checked before the call, but the index and the file name are
       // left to the kernel. The next two rows work alike, except that they take a name instead of
       // an index.
       return static_cast<long long>(base(c)->load_detector(
           c.i("idx"), c.s("filename"), c.i("-map"), AceReporter::use_default()));
     },
     .check = [](TieCall& c) { check_load_mode(c, "-map"); }},
    {.name = "DastBase::load_field_access",
     .args = {BASE_OBJ, tie_help(kDastBaseLoadFieldAccess), tie_int("-map", kOpt, 0),
              tie_string("name"), tie_string("filename")},
     .answer = TieAnswer::kWide,
     .call = [](TieCall& c) -> TieReply {
       return static_cast<long long>(base(c)->load_field_access(
           c.s("name"), c.s("filename"), c.i("-map"), AceReporter::use_default()));
     },
     .check = [](TieCall& c) { check_load_mode(c, "-map"); }},
    {.name = "DastBase::load_detector_access",
     .args = {BASE_OBJ, tie_help(kDastBaseLoadDetectorAccess), tie_int("-map", kOpt, 0),
              tie_string("name"), tie_string("filename")},
     .answer = TieAnswer::kWide,
     .call = [](TieCall& c) -> TieReply {
       return static_cast<long long>(base(c)->load_detector_access(
           c.s("name"), c.s("filename"), c.i("-map"), AceReporter::use_default()));
     },
     .check = [](TieCall& c) { check_load_mode(c, "-map"); }},
    {.name = "DastBase::print",
     .args = {BASE_OBJ, tie_help(kDastBasePrint), tie_obj<AceReporter>("report")},
     .call = [](TieCall& c) -> TieReply {
       base(c)->print(c.obj<AceReporter>("report"));
       return 0;
     }},
    {.name = "DastBase::memory",
     .args = {BASE_OBJ, tie_help(kDastBaseMemory), tie_string("title")},
     .answer = TieAnswer::kList,
     .call = [](TieCall& c) -> TieReply {
       return mem_point_to_list(c.h.interp, base(c)->memory_usage(c.s("title")), 0, 0);
     }},

    // ---- methods and detectors
    {.name = "create_base_method",
     .args = {tie_help("Creates the registered method of the given name (any case).\n(name) "
                       "Name of the method"),
              tie_string("name")},
     .answer = TieAnswer::kHandle,
     .call = [](TieCall& c) -> TieReply {
       // The script owns the new method until configure_field or configure_meth_detector accepts
       // it. If neither does, method_deleter removes it together with the interpreter.
       return MagicConstructor<DastBaseMethod>::create(c.s("name"));
     },
     .answer_type = tie_type_name<DastBaseMethod*>(),
     .timer = "create_base_method"},
    {.name = "get_available_modes",
     .args = {tie_help("Returns the names of all call modes, \"noop\" first.")},
     .answer = TieAnswer::kList,
     .call = [](TieCall& c) -> TieReply {
       const char** names = nullptr;
       // The array of names is made in the pool of the call. string_list copies the texts into Tcl
       // objects, so the answer does not depend on that pool.
       const int n = DastOptions::get_available_modes(&names, &c.h.pool);
       return string_list(names, n);
     },
     .timer = "get_available_modes"},
    {.name = "DastBaseMethod::configure_build_options",
     .args = {tie_obj<DastBaseMethod>("obj"), tie_help(kDastBaseMethodConfigureBuildOptions),
              tie_string("build_options"), tie_tcl("mapping_config")},
     .call = [](TieCall& c) -> TieReply {
       // The map lives for this call: the method keeps what it needs of it.
       TeraMap map;
       // The map is completed before the method sees anything. If the mapping list fails, the
       // method is left untouched and keeps the options it had.
       int rc = configure_mapping_options(c.h.interp, &map, c.tcl("mapping_config"));
       if (rc < 0)
         return ACE_ERROR("configure_mapping_options(interp, &map, mapping_config)", rc, -1);
       // The address of a local map is passed, so the method must not hold on to it after this
       // call. A negative result from either step is reported with its own text and reaches the
       // script as -1.
       rc = c.obj<DastBaseMethod>("obj")->configure_build_options(c.s("build_options"), &map);
       if (rc < 0) return ACE_ERROR("method->configure_build_options(build_options, &map)", rc, -1);
       return 0;
     }},
    {.name = "DastBaseMethod::configure_recall_options",
     .args = {tie_obj<DastBaseMethod>("obj"), tie_help(kDastBaseMethodConfigureRecallOptions),
              tie_string("config_string")},
     .call = [](TieCall& c) -> TieReply {
       return c.obj<DastBaseMethod>("obj")->configure_recall_options(c.s("config_string"));
     }},
    {.name = "get_recall_options_defaults",
     .args = {tie_help(kGetRecallOptionsDefaults), tie_string("method")},
     .answer = TieAnswer::kString,
     .call = [](TieCall& c) -> TieReply { return get_recall_options_defaults(c.s("method")); },
     .timer = "get_recall_options_defaults"},
    {.name = "get_build_options_defaults",
     .args = {tie_help("Returns the defaults for the build options of a method\n(method) Name "
                       "of the method for which the build options will be returned"),
              tie_string("method")},
     .answer = TieAnswer::kString,
     .call = [](TieCall& c) -> TieReply { return get_build_options_defaults(c.s("method")); },
     .timer = "get_build_options_defaults"},
    {.name = "get_recall_options_help_strings",
     .args = {tie_help(kGetRecallOptionsHelpStrings), tie_string("method")},
     .answer = TieAnswer::kList,
     .call = [](TieCall& c) -> TieReply {
       // A null from help_lines is passed on as it is, unlike in the next row, so the two commands
       // may answer differently for a method without a parser.
       return help_lines(dast_recall_options_parser(c.s("method"), nullptr));
     },
     .timer = "get_recall_options_help_strings"},
    {.name = "get_build_options_help_strings",
     .args = {tie_help(kGetBuildOptionsHelpStrings), tie_string("method")},
     .answer = TieAnswer::kList,
     .call = [](TieCall& c) -> TieReply {
       Tcl_Obj* lines = help_lines(dast_build_options_parser(c.s("method"), nullptr));
       // Turns the null of a missing parser or a failed query into an empty list, so a script can
       // loop over the answer without testing it first.
       return lines ? lines : Tcl_NewListObj(0, nullptr);
     },
     .timer = "get_build_options_help_strings"},
    {.name = "get_alias_generator_defaults",
     .args = {tie_help(kGetAliasGeneratorDefaults), tie_string("generator")},
     .answer = TieAnswer::kString,
     .call = [](TieCall& c) -> TieReply {
       return DastAliasGenerator::get_defaults(c.s("generator"), AceReporter::use_default());
     },
     .timer = "get_alias_generator_defaults"},
    {.name = "get_regex_detector",
     .args = {tie_help(kGetRegexDetector), tie_int("num_fields"), tie_tcl("expressions"),
              tie_tcl("penalties"), tie_tcl("transformations")},
     .answer = TieAnswer::kHandle,
     .call = [](TieCall& c) -> TieReply { return regex_detector(c); },
     .answer_type = tie_type_name<DastDetectorInterface*>(),
     .timer = "get_regex_detector"},
    {.name = "detect_regexp",
     .args = {tie_help(kDetectRegexp), tie_string("reg_exp"), tie_string("input_string")},
     .answer = TieAnswer::kString,
     .call = [](TieCall& c) -> TieReply {
       // The match is placed in the pool of the call. No match is answered with an empty string,
       // so a script cannot tell it apart from a match of length zero.
       const char* found =
           DimeRegexDetector::detect_string(c.s("reg_exp"), c.s("input_string"), &c.h.pool);
       return found ? found : "";
     },
     .timer = "detect_regexp"},
    {.name = "get_geo_detector",
     .args = {tie_help(kGetGeoDetector), tie_obj<TeraMap>("map"), tie_string("locations_file")},
     .answer = TieAnswer::kHandle,
     .call = [](TieCall& c) -> TieReply {
       // The cast to the interface is made here, while the concrete type is still known. The
       // handle is stored and later deleted as a DastDetectorInterface pointer, and casting from
       // an untyped pointer would not adjust the address. The detector receives a share of the
       // map, not the plain pointer held by the handle.
       return static_cast<DastDetectorInterface*>(
           new TieGeoDetector(tie_map_share(c.obj<TeraMap>("map")), c.s("locations_file")));
     },
     .answer_type = tie_type_name<DastDetectorInterface*>(),
     .timer = "get_geo_detector"},
    {.name = "getMD5hash",
     .args = {tie_help(kGetMD5hash), tie_bytes("data")},
     .answer = TieAnswer::kString,
     .call = [](TieCall& c) -> TieReply { return md5_hex(c.s("data"), c.wide("data"), &c.h.pool); },
     .timer = "getMD5hash"},
};
// Registers the table with the module declared at the top. A row added to kRows needs no further
// registration.
TIE_ROWS(tie_base_module, kRows);

// The steps of a mapping list by lower-cased keyword, each with the text its failure reports.
struct MappingStep {
  // Must be written in lower case: the key from the script is lowered before the comparison, so a
  // capital letter here would never match.
  const char* key;
  // Used only in error reports, where it names the step that failed. It is not parsed, so it has
  // no effect on what the step does.
  const char* text;
  // Tells configure_mapping to refuse the step when no value was given, so that apply may use its
  // value without a null test.
  bool needs_value;
  // A negative result means failure, anything else success. The steps below are lambdas without
  // captures, since only those convert to a plain function pointer.
  int (*apply)(TeraMapConfig* config, const char* value, AceReporter* rep);
};
// The order of the entries matters only for the search, because keys are unique. The order in
// which steps are applied comes from the script's list. The first entry ignores any value written
// after the keyword and switches the option on whenever it appears.
const MappingStep kMappingSteps[] = {
    {"-map_glob_chars", "map_cfg->map_glob_chars(1)", false,
     [](TeraMapConfig* config, const char*, AceReporter*) { return config->map_glob_chars(true); }},
    {"-tokens", "map_cfg->set_tokens(value_str)", true,
     [](TeraMapConfig* config, const char* value, AceReporter*) {
       return config->set_tokens(value);
     }},
    {"-complex_flags", "map_cfg->set_complex_flags(value_str, rep)", true,
     [](TeraMapConfig* config, const char* value, AceReporter* rep) {
       return config->set_complex_flags(value, rep);
     }},
    {"-map_file", "map_cfg->parse_map_file(value_str, rep)", true,
     [](TeraMapConfig* config, const char* value, AceReporter* rep) {
       return config->parse_map_file(value, rep);
     }},
};

// 0 for an applied step, 1 for a keyword outside the table, -1 (reported) for a failing step;
// a keyword that needs a value and has none fails: nothing is read that is not there.
int configure_mapping(TeraMapConfig* config, const char* key, const char* value) {
  for (const MappingStep& step : kMappingSteps) {
    if (std::strcmp(key, step.key) != 0) continue;
    // Has to come before apply, which passes the value straight to the config. {-tokens} without a
    // value ends here with -1, while {-map_glob_chars} goes on with a null that it does not read.
    if (step.needs_value && !value) return ACE_ERROR(step.text, -1, -1);
    const int rc = step.apply(config, value, AceReporter::use_default());
    // Positive results are folded into 0, because 1 is reserved for an unknown keyword. Passing
    // the result through would make the caller print a message about a valid keyword.
    return rc < 0 ? ACE_ERROR(step.text, rc, -1) : 0;
  }
  // Not reported here: the caller still has the keyword as the script wrote it and prints that
  // spelling.
  return 1;
}

}  // namespace

// Reports go to the default reporter; the interpreter is part of the signature that the
// strategy commands share.
int configure_mapping_options(Tcl_Interp*, TeraMap* map, Tcl_Obj* mapping_config) {
  // Collects the settings of the whole list. The caller's map is not touched until compile_map, so
  // a failure in any step leaves it as it was handed in.
  TeraMapConfig config("utf-8");
  int n = 0;
  Tcl_Obj** items = nullptr;
  // A value that is not a list counts as an empty list.
  if (!elements(mapping_config, &n, &items)) n = 0;
  for (int i = 0; i < n; ++i) {
    int words = 0;
    Tcl_Obj** word = nullptr;
    // An element is a keyword with at most one value. {-Tokens abc} gives the key -tokens and the
    // value abc; an empty element or one of three words ends the whole configuration with -1.
    // Steps already applied affect only the local config.
    if (!elements(items[i], &words, &word) || words < 1 || words > 2) return -1;
    const char* written = Tcl_GetString(word[0]);
    std::string key(written);
    // The conversion to unsigned char is needed because tolower is undefined for negative values,
    // which plain char may have for bytes above 127. Only the key is lowered; the value keeps its
    // case.
    for (char& ch : key) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    // A missing value is null and an empty one is an empty string, and configure_mapping treats
    // only the null as missing.
    const char* value = words == 2 ? Tcl_GetString(word[1]) : nullptr;
    const int rc = configure_mapping(&config, key.c_str(), value);
    if (rc < 0) return ACE_ERROR("configure_mapping(&tmc, key, val, &lat)", -1, -1);
    // An unknown keyword is not an error: it is printed in its original spelling and the loop goes
    // on. A misspelt option thus leaves its setting unchanged while the command can still succeed.
    if (rc > 0)
      AceReporter::use_default()->printf("Invalid keyword '%s' for mapping configuration\n",
                                         written);
  }
  // Runs once, after all elements, because it turns the collected settings into the map. Positive
  // results become 0, so callers need only test for a negative answer.
  const int rc = config.compile_map(map);
  return rc < 0 ? ACE_ERROR("tmc.compile_map(map)", rc, -1) : 0;
}

// Accepts a method where a detector is expected, relying on the implicit conversion of
// DastBaseMethod to the detector interface. It lies outside the unnamed namespace so that other
// sources can link to it, while hand_detector stays private to this one.
int configure_detector_overload(DastBase* base, int index, DastBaseMethod* method) {
  return hand_detector(base, index, method);
}

namespace {

// The template command of the per-level custom recall options: every instance is registered
// with its setter as client data and runs under the template's own usage name and timer; the
// bare template answers its usage.
int detect_setter_command(ClientData cd, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[]) {
  // Created on the first call and then shared by all registrations, which is why they run under
  // one name and one timer. Nothing specific to a single setter may be stored in it.
  static TieCommand command("DetectResourceOptsSetter", "DetectResourceOptsSetter");
  return tie_run(
      command, cd, interp, objc, objv,
      [&](TieHandle& h) {
        // Both arguments are required; the null is only a typed placeholder that lets h.arg deduce
        // a string. The order of these two calls is the order in which the script writes the
        // words.
        const char* mode = h.arg("mode", kRequired, static_cast<const char*>(nullptr));
        const char* configuration =
            h.arg("configuration", kRequired, static_cast<const char*>(nullptr));
        // Must stand between reading the arguments and using them. When it ends the call, mode and
        // configuration may still be null, and the setter must not run with them.
        if (h.done()) return h.error;
        // The client data is the only thing that tells one registration from another. It has to be
        // a TieDetectSetter put there at registration, as the cast cannot check this.
        auto setter = reinterpret_cast<TieDetectSetter>(cd);
        // The name of the mode is translated into a call mode first, so setters receive the
        // kernel's value and not the script's text. The result of the setter becomes the result of
        // the command.
        return h.result(setter(DastOptions::get_call_mode(mode), configuration));
      },
      /*template_command=*/true);
}
// Registers the bare template name. The registrations for single setters use the same procedure,
// which they obtain from tie_template.
TIE_COMMAND(tie_base_module, "DetectResourceOptsSetter", detect_setter_command);

}  // namespace

// The parameter is unnamed because its value is not needed: its type alone selects this overload.
// Whoever registers the command must also pass the setter as client data, since the returned
// procedure is the same for every setter.
Tcl_ObjCmdProc* tie_template(TieDetectSetter) {
  return detect_setter_command;
}

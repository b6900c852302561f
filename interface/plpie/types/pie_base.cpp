// The record base from Python: `DastBase` created over named fields, built from data files,
// saved, loaded and mapped back with its access and detector files, dumped as text, its fields
// typed and configured with methods and detectors, queried and updated instantly; with the
// function `field_type` and the enumerations of call modes and field types.
//
// What the kernel leaves unchecked is refused here before it runs: a load mode outside 0..3, a
// field index that a comparison would read past, a list of instant-update strings that is not
// one per field, more field names than a base holds. A method or detector handed to the base is
// taken over only when the base keeps it; a refused one stays with its Python object.

#include "interface/plpie/types/pie_base.h"

#include <Python.h>

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <utility>

#include "interface/plpie/frame/pie_method.h"
#include "interface/plpie/frame/pie_reader.h"
#include "interface/plpie/frame/pie_rows.h"
#include "interface/plpie/types/pie_tera.h"
#include "interface/plpie/types/pie_types.h"
#include "kernel/ace/ace_error.h"
#include "kernel/ace/ace_exception.h"
#include "kernel/ace/ace_file.h"
#include "kernel/ace/ace_reporter.h"
#include "kernel/ace/ace_wrap.h"
#include "kernel/dast/build/dast_base_build.h"
#include "kernel/dast/build/dast_field_presets.h"
#include "kernel/dast/build/dast_shared_name.h"
#include "kernel/dast/build/dast_tsv_dump.h"
#include "kernel/dast/field/dast_base.h"
#include "kernel/dast/frame/dast_method.h"
#include "kernel/dast/frame/dast_options.h"
#include "kernel/tera/text/tera_map.h"

// Ends a base through its own destroy() instead of a delete expression. An explicit specialization
// has to be declared before the first use that would instantiate the general template, so keep
// this one above the type macros further down.
template <>
void pie_typed_destructor<DastBase>(void* object) {
  static_cast<DastBase*>(object)->destroy();
}

// ---- enumerations

namespace {

// The bits of the four sections of a field type (DastFieldFlags).
PieEnumMember feature_rows[] = {
    {nullptr, "BASIC_FEATURES", 128, ""},
    {nullptr, "ADVANCED_FEATURES", 64, ""},
};
// OPTIMIZED is two bits at once, 512 + 1, and CHANGING is the absence of both. Code that asks for
// the mode must therefore compare the whole section value, as field_type does with interval == 0,
// and cannot look for a CHANGING bit.
PieEnumMember interval_rows[] = {
    {nullptr, "CHANGING", 0, ""},
    {nullptr, "OPTIMIZED", 513, ""},
};
// PARTIAL is FULL with one more bit: 65556 - 65540 = 16, the 0x10 that field_type tests. A test
// for FULL's bits alone is also true for PARTIAL, so the extra bit has to be looked at first.
PieEnumMember index_rows[] = {
    {nullptr, "INDEX_NONE", 0, ""},
    {nullptr, "FULL", 65540, ""},
    {nullptr, "PARTIAL", 65556, ""},
};
// Single bits that no other section uses, so one value from each section can be combined by OR
// without a clash. For example 128 (BASIC_FEATURES), 513 (OPTIMIZED), 65540 (FULL) and 8 (INDEXED)
// combine to 66189, from which the four can be read back.
PieEnumMember storage_rows[] = {
    {nullptr, "INDEXED", 8, ""},
    {nullptr, "ORIGINAL", 256, ""},
    {nullptr, "NUMERIC", 2, ""},
    {nullptr, "NOT_AT_ALL", 32, ""},
};

// Four objects beside the four PieEnum definitions below, as pie_auto.cpp has one beside its
// single enumeration. Keep the number in step when an enumeration is added or removed here.
const PieEnumCount base_enum_counts[4];

}  // namespace

// Defined outside the unnamed namespace, like the three after it. The Python class only becomes
// visible in the submodule because pie_fill_base lists the object, so a new enumeration needs an
// entry there as well.
PieEnum FeatureSet_enum{"FeatureSet", "Field feature set (section 1 of field type)",
                        [] { return pie_chain(feature_rows); }, nullptr};
PieEnum IntervalMode_enum{"IntervalMode", "Field interval mode (section 2 of field type)",
                          [] { return pie_chain(interval_rows); }, nullptr};
// The member names seen from Python are not the words of the type text: INDEX_NONE becomes NONE
// there, as BASIC_FEATURES becomes BASIC. field_type does this translation; passing a member's
// name to assign would not give the same text.
PieEnum IndexMode_enum{"IndexMode", "Field indexing mode (section 3 of field type)",
                       [] { return pie_chain(index_rows); }, nullptr};
PieEnum StorageMode_enum{"StorageMode", "Field storage mode (section 4 of field type)",
                         [] { return pie_chain(storage_rows); }, nullptr};

// Turns the four enum values into the words that assign expects, in the fixed order of the
// sections, joined by bars. Traced: 64, 513, 65556 and 32 give
// ADVANCED|OPTIMIZED|PARTIAL|NOT_AT_ALL. It only composes text and touches no base.
PIE_FUNCTION(plpie_component, "plpie", field_type,
             "Composes a field type string from enum values.\nReturns a string like "
             "'ADVANCED|OPTIMIZED|FULL|ORIGINAL'\nsuitable for DastBase.assign(type=...).\nValues: "
             "FeatureSet, IntervalMode, IndexMode, StorageMode.") {
  h.answers(kPieText);
  long features = h.arg_enum(&FeatureSet_enum, "features", "Feature set (section 1)");
  long interval = h.arg_enum(&IntervalMode_enum, "interval", "Interval mode (section 2)");
  long indexing = h.arg_enum(&IndexMode_enum, "indexing", "Indexing mode (section 3)");
  long storage = h.arg_enum(&StorageMode_enum, "storage", "Storage mode (section 4)");
  // The pattern of the hand-written methods here: first declare and read the arguments through h,
  // in the order of the Python signature, then ask done(). When it answers true the call ends with
  // null before a value is used or the kernel is reached.
  if (h.done()) return nullptr;
  // Each choice ends in a branch that takes whatever is left, so the words are right only for the
  // values of the rows above. Storage 8 reaches INDEXED because it is none of 256, 32 and 2; a new
  // storage row without its own test would also come out as INDEXED.
  const char* words[4] = {
      features == 128 ? "BASIC" : "ADVANCED",
      interval == 0 ? "CHANGING" : "OPTIMIZED",
      indexing == 0       ? "NONE"
      : (indexing & 0x10) ? "PARTIAL"
                          : "FULL",
      storage == 256  ? "ORIGINAL"
      : storage == 32 ? "NOT_AT_ALL"
      : storage == 2  ? "NUMERIC"
                      : "INDEXED",
  };
  // The longest combination, ADVANCED|OPTIMIZED|PARTIAL|NOT_AT_ALL, has 37 characters and needs 38
  // bytes with its terminator. Longer words need this sum done again, since snprintf would cut the
  // text without a sign to the caller.
  char text[64];
  std::snprintf(text, sizeof text, "%s|%s|%s|%s", words[0], words[1], words[2], words[3]);
  return h.result(text);
}

// ---- helpers

namespace {

// A load mode is one of AceWrap's four; the kernel trusts it.
bool good_mode(const char* method, int mode) {
  // Relies on the four constants being consecutive, from kRead to kMapTouch. Modes -1 and 4 are
  // refused with a ValueError already set, so a caller that gets false has only to return null.
  if (mode >= AceWrap::kRead && mode <= AceWrap::kMapTouch) return true;
  PyErr_Format(PyExc_ValueError, "DastBase.%s: load mode %d outside 0..3", method, mode);
  return false;
}

// The `report` argument of a build or file method: the program's reporter or none.
AceReporter* report_arg(PieHandle& h) {
  return h.opt_obj<AceReporter>("report", "Reporter (default: none)");
}

// An object argument that may be empty (taken over before): the framework object of T's type,
// its kernel object (null when empty) in `*object`. False with TypeError for another type.
template <class T>
bool method_arg(PieHandle& h, PyObject* given, const char* arg, T** object) {
  *object = nullptr;
  // The type must match exactly: an instance of a Python subclass is refused too, since Py_TYPE is
  // compared for identity. This check is also what makes the cast to PieObject and the later cast
  // to T valid.
  PyTypeObject* type = pie_type_of<T>();
  if (!given || !type || Py_TYPE(given) != type) {
    // A null argument has no type to name, so py_symbols[0] stands in for it and the message can
    // still be composed.
    char name[256];
    pie_type_name(given ? given : py_symbols[0], name, sizeof name);
    PyErr_Format(PyExc_TypeError, "Expected %s for argument '%s', got %s",
                 PieModuleOf<T>::instancePtr->type_name, arg, name);
    return false;
  }
  auto* wrapper = reinterpret_cast<PieObject*>(given);
  // An object without a destructor is a view of something another owner holds, so its ownership
  // cannot be handed over. An empty wrapper passes this test, because it has no object, and is
  // left for the caller to judge.
  if (wrapper->object && !wrapper->destructor) {
    PyErr_Format(PyExc_TypeError, "Expected an owned %s for argument '%s'",
                 PieModuleOf<T>::instancePtr->type_name, arg);
    return false;
  }
  *object = static_cast<T*>(pie_object_of(wrapper));
  // True does not mean that there is an object: an emptied wrapper leaves null in *object.
  // configure_field passes that null on to the kernel, while configure_worker refuses it.
  return true;
}

// The field index of `name`, -1 for an unknown one (the kernel refuses it with the names).
int index_of(const DastBase* base, const char* name) {
  return base->field_index_or_refuse(name);
}

// One of the five ready-made methods on `field` (dast_field_presets.h), with the error line of
// a failed step naming this file.
PyObject* configure_preset(PieHandle& h, DastBase* base, const char* field,
                           DastFieldPreset preset) {
  // The preset is a copy of the caller's, taken by value, and its address is passed so that the
  // kernel can note in it which step failed and with what code. Those two members mean something
  // only after this call.
  const int index = dast_configure_preset(base, field, &preset);
  // The error line is written in addition to the answer: the index goes through h.result below
  // whether or not a step failed, so a failure is still reported to the caller by its return
  // value.
  if (preset.failed) ACE_ERROR(preset.failed, preset.code, -1);
  return h.result(index);
}

// Sessions, templates and combined bases that share a base point into its fields' data and
// methods from one call to the next. What replaces them (a read, a build, an access structure,
// a field's type, method or detector) would leave those holders reading freed memory, so it is
// refused while anything but this object holds the base.
bool unshared(PieHandle& h, const DastBase* base) {
  // One reference belongs to the Python object that makes the call, so it is taken off. A count of
  // 1 leaves 0 others and passes; a count of 3 is refused with a message that speaks of 2 holders.
  const int others = base->ref_count() - 1;
  if (others <= 0) return true;
  // Not a file's failure, though the call may name one: plpie.Error itself.
  char text[PieHandle::kMessageSize];
  std::snprintf(text, sizeof text,
                "%s: the base is shared by %d session(s) or other holder(s), whose state points "
                "into it; delete them first, or load into a new DastBase",
                h.name, others);
  // Sets the Python error, so a caller that gets false must return null at once. Callers ask
  // before they reach the kernel, which leaves a refused base as it was.
  pie_raise(nullptr, text, nullptr, nullptr);
  return false;
}

}  // namespace

// ---- DastBase: creation, build, files and properties

PIE_TYPE(DastBase, DastBase, PieFlags::kInstances, PieTypeInit)
PIE_REGISTER(DastBase);

// Collects the whole configuration as texts and numbers and hands it to the kernel's constructor
// in one go. The fields have names but no types afterwards; assign and the configure methods work
// on them by name.
PIE_CONSTRUCTOR(DastBase,
                "Creates an empty record base with the named fields; assign a type to each, then\n"
                "make it from a data file (or load a saved one).") {
  int n = 0;
  // Unlike the other string lists of this class, this one is not passed through pie_no_none: a
  // None entry is allowed and makes an unnamed field. The get_field_name row deals with such a
  // field when its name is asked for.
  const char** names = h.arg_str_list("names", "Field names (None: an unnamed field)", &n);
  const char* session = h.opt_str("session", nullptr, "Session configuration string");
  const char* filename = h.opt_str("filename", nullptr, "Base file name");
  const char* access_dir = h.opt_str("access_dir", nullptr, "Folder of the access files");
  const char* encoding = h.opt_str("encoding", "utf-8", "Encoding of the data");
  int presort = h.opt_int("presort", 0, "Number of presort files");
  const char* sort = h.opt_str("sort", "NONE", "Sort mode string");
  const char* version = h.opt_str("version", nullptr, "Version string");
  int num_abstracts = h.opt_int("num_abstracts", 0, "Number of abstraction levels");
  int num_hierarchies = h.opt_int("num_hierarchies", 0, "Number of hierarchies");
  if (h.done()) return nullptr;
  // Exactly kMaxFields names are still accepted. The check has to come before the constructor,
  // which gets the count and the array as they are. The comma operator drops the PyObject pointer
  // that PyErr_Format returns and leaves a null that fits the constructor's own return type.
  if (n > DastBase::kMaxFields)
    return PyErr_Format(PyExc_ValueError, "DastBase: %d field names, at most %d", n,
                        DastBase::kMaxFields),
           nullptr;
  // The sort mode is the one text that is converted here: the kernel's constructor takes a level
  // and not its name. make and sort, in contrast, hand their sort text on unchanged.
  return new DastBase(n, names, session, filename, access_dir, encoding, presort,
                      get_sort_level(sort), version, num_abstracts, num_hierarchies);
}

// A method written by hand has two places: its definition and a PIE_HAND_ROW line in kBaseRows,
// where this one stands first. Add or remove both together.
PIE_TABLE_DELETE(DastBase)

PIE_TABLE_METHOD(DastBase, print, "Prints out some basic information about this object.") {
  // Read with arg_obj and not with report_arg, so the reporter has no default here and the caller
  // has to name one; the other methods with a report argument can do without it.
  AceReporter* report = h.arg_obj<AceReporter>("report", "Reporter that receives the lines", false);
  if (h.done()) return nullptr;
  // The kernel's print contributes nothing to the answer, so the method reports 0 whenever it gets
  // this far.
  self->print(report);
  return h.result(0);
}

// ---- field configuration

PIE_TABLE_METHOD(
    DastBase, assign,
    "Assigns the type to a field.\ntype format: <featureset>|<interval>|<indexing>|<storage>"
    "\n  featureset: BASIC or ADVANCED\n  interval:   CHANGING or OPTIMIZED\n  indexing:   "
    "FULL, PARTIAL or NONE\n  storage:    INDEXED, ORIGINAL, NUMERIC or NOT_AT_ALL") {
  const char* fieldname = h.arg_str("fieldname", "Field name");
  const char* type = h.arg_str("type", "Field type text, as field_type composes it");
  // Stands third because the order of these calls is the order of the Python arguments. The kernel
  // takes the reporter near the end instead, so the two orders must be matched by hand when an
  // argument is added.
  AceReporter* report = report_arg(h);
  int partial_freq = h.opt_int("partial_freq", -1, "Threshold for partial indexing");
  const char* collation = h.opt_str("collation", nullptr, "String collation");
  const char* global_alias = h.opt_str("global_alias", nullptr, "Global alias file");
  const char* anti_alias = h.opt_str("anti_alias", nullptr, "Global anti-alias file");
  const char* gen_type =
      h.opt_str("alias_generator_type", nullptr, "Alias generator type (native or scripting)");
  const char* gen_name = h.opt_str("alias_generator_name", nullptr, "Native generator's name");
  const char* gen_options =
      h.opt_str("alias_generator_options", nullptr, "Generator options string");
  const char* configure_cmd =
      h.opt_str("alias_generator_configure_cmd", nullptr, "Script command for configuration");
  const char* generate_cmd =
      h.opt_str("alias_generator_generate_cmd", nullptr, "Script command for alias generation");
  int abstraction = h.opt_int("abstraction", -1, "Abstraction level of the field");
  int do_index_empty = h.opt_int("do_index_empty", 0, "1: index the empty string");
  if (h.done()) return nullptr;
  // A new type replaces what sessions may point to in the field, so the sharing test comes after
  // the arguments are known and before the kernel changes anything.
  if (!unshared(h, self)) return nullptr;
  // partial_freq is read as a signed number and passed as an unsigned one: the default -1 arrives
  // in the kernel as the largest unsigned int, 4294967295 with 32 bits. Any other negative value
  // wraps in the same way.
  return h.result(self->assign(fieldname, type, static_cast<unsigned int>(partial_freq), collation,
                               global_alias, anti_alias, gen_type, gen_name, gen_options,
                               configure_cmd, generate_cmd, abstraction, report,
                               do_index_empty != 0));
}

// Ownership moves in steps: the method is borrowed from its Python object, offered to the kernel,
// and given up by Python only after a result of 0 or more. After a negative result the Python
// object still owns its method and can be used again.
PIE_TABLE_METHOD(
    DastBase, configure_field,
    "Configures a field method.\nCan add a method to a field, or add a generic default "
    "method.\nThe default method must be a secondary method.") {
  const char* fieldname = h.arg_str("fieldname", "Field name");
  PyObject* given = h.arg_pyobj("method", "DastBaseMethod, taken over by the field");
  if (h.done()) return nullptr;
  if (!unshared(h, self)) return nullptr;
  DastBaseMethod* method = nullptr;
  // Fails only for a wrong type or a view, with the TypeError set. An object that was already
  // given away comes through with method still null.
  if (!method_arg(h, given, "method", &method)) return nullptr;
  // An emptied object reaches the kernel without a method, which refuses it.
  const int index = self->configure_field(fieldname, method);
  // Index 0 is a success, hence the comparison with >= 0. The second half keeps an emptied object
  // out of the hand-over, since it has nothing left to give.
  if (index >= 0 && method) {
    // Has to come before the delete below. Once the wrapper has let go, either the field holds the
    // method or this function frees it; with the wrapper still attached, the same method would be
    // freed a second time when the Python object goes.
    pie_give_away(reinterpret_cast<PieObject*>(given));
    // A field with a method of the same kind took over the settings only.
    if (self->get_method(index) != method) delete method;
  }
  return h.result(index);
}

// This and the next methods take no method object from Python: a preset function describes a
// ready-made one and configure_preset applies it to the named field. What is left to the caller is
// the field, the map and, here, the edit limit.
PIE_TABLE_METHOD(DastBase, configure_ident,
                 "Configures identity matching (automaton-based) for the given field.") {
  const char* fieldname = h.arg_str("fieldname", "Field name");
  const TeraMap* map = h.arg_obj<TeraMap>("map", "Character map (copied)", false);
  int max_edit = h.opt_int("max_edit", 2, "Maximum edit distance");
  if (h.done()) return nullptr;
  if (!unshared(h, self)) return nullptr;
  // The preset is a temporary that moves into configure_preset and ends with it, so nothing of it
  // may be kept by address. The sharing test comes first because applying it gives the field a new
  // method.
  return configure_preset(h, self, fieldname, dast_ident_preset(map, max_edit));
}

PIE_TABLE_METHOD(DastBase, configure_term,
                 "Configures term matching (edit-based) for the given field.") {
  const char* fieldname = h.arg_str("fieldname", "Field name");
  const TeraMap* map = h.arg_obj<TeraMap>("map", "Character map (copied)", false);
  if (h.done()) return nullptr;
  if (!unshared(h, self)) return nullptr;
  // Same path as configure_ident, except that the preset takes only the map: this method has no
  // argument for an edit distance.
  return configure_preset(h, self, fieldname, dast_term_preset(map));
}

PIE_TABLE_METHOD(DastBase, configure_phrase,
                 "Configures phrase matching (word-based) for the given field.") {
  const char* fieldname = h.arg_str("fieldname", "Field name");
  const TeraMap* map = h.arg_obj<TeraMap>("map", "Character map (copied)", false);
  const char* separators = h.arg_str("separators", "Separator characters for word splitting");
  const char* alias_file = h.opt_str("alias_file", nullptr, "Single alias file");
  if (h.done()) return nullptr;
  if (!unshared(h, self)) return nullptr;
  // The preset function does not raise errors itself. It records the name of an unacceptable
  // argument in preset.refused, which has to be looked at before the preset is used; the
  // ValueError below puts that name in its message.
  DastFieldPreset preset = dast_phrase_preset(map, separators, alias_file);
  // A text that would close its braces early could add options of its own.
  if (preset.refused)
    return PyErr_Format(PyExc_ValueError,
                        "DastBase.configure_phrase: argument '%s' holds a brace that would end "
                        "its option value",
                        preset.refused),
           nullptr;
  // The build text has room for 299 characters: a longer one configures no method.
  preset.drop = preset.build.size() >= 300;
  // The build text's length decides about drop before the move: 299 characters leave it false, 300
  // set it. After the move the local preset must not be read any more, as its strings may have
  // gone with it.
  return configure_preset(h, self, fieldname, std::move(preset));
}

// A detector's worker: the base's detector owns it from then on, and an emptied object is
// refused, since the detector would be left without a worker.
template <class T>
PyObject* configure_worker(PieHandle& h, DastBase* base, int idx, PyObject* given,
                           const char* method_name) {
  // T is chosen by the two methods below and does two jobs: it fixes the Python type that
  // method_arg accepts, and it selects the configure_detector overload of the kernel through the
  // type of this pointer.
  T* worker = nullptr;
  if (!method_arg(h, given, "detector", &worker)) return nullptr;
  // Needed in addition to method_arg, which returns true for an emptied object. Typical case: the
  // same Python detector is passed for a second index after a first call took its worker.
  if (!worker)
    return PyErr_Format(PyExc_ValueError,
                        "DastBase.%s: argument 'detector' holds nothing (it was taken over)",
                        method_name),
           nullptr;
  // The worker still belongs to the Python object while the kernel decides. Giving it away before
  // this call would leave a refused worker without an owner.
  const int rc = base->configure_detector(idx, worker);
  // From here on the base's detector frees the worker, and the Python object is an empty shell
  // that later calls refuse. A result of 0 counts as taken.
  if (rc >= 0) pie_give_away(reinterpret_cast<PieObject*>(given));
  return h.result(rc);
}

// Differs from configure_detector below only in the type it accepts, a DastBaseMethod. Python has
// no overloads by argument type, so the two kernel overloads need two names; the last argument of
// configure_worker puts the right one into error messages.
PIE_TABLE_METHOD(DastBase, configure_meth_detector,
                 "Configures a detector with its internal worker detector.") {
  int idx = h.arg_int("idx", "Detector index");
  PyObject* given = h.arg_pyobj("detector", "DastBaseMethod, taken over by the detector");
  if (h.done()) return nullptr;
  if (!unshared(h, self)) return nullptr;
  return configure_worker<DastBaseMethod>(h, self, idx, given, "configure_meth_detector");
}

PIE_TABLE_METHOD(DastBase, configure_detector,
                 "Configures a detector with its internal worker detector.") {
  int idx = h.arg_int("idx", "Detector index");
  PyObject* given = h.arg_pyobj("detector", "DastDetectorInterface, taken over by the detector");
  if (h.done()) return nullptr;
  if (!unshared(h, self)) return nullptr;
  return configure_worker<DastDetectorInterface>(h, self, idx, given, "configure_detector");
}

// ---- builds

PIE_TABLE_METHOD(DastBase, make, "Makes a DastBase.") {
  // Runs in four stages: read the arguments, refuse a shared base, build with the interpreter lock
  // released, then turn the outcome into an answer with the lock held again. Every touch of the
  // Python API has to stay out of the unlocked block.
  const char* filename = h.arg_str("filename", "Data file");
  const char* sort = h.opt_str("sort", "NONE", "Sort level: NONE, PARTIAL or FULL");
  const char* copyfile = h.opt_str("copyfile", nullptr, "Presorted copy of the data");
  const char* outfiles = h.opt_str("outfiles", nullptr, "Stem of the output files");
  const char* cache_dir = h.opt_str("cache_dir", nullptr, "Folder of temporary files");
  AceReporter* report = report_arg(h);
  if (h.done()) return nullptr;
  if (!unshared(h, self)) return nullptr;
  // Wraps the caller's reporter, which may be null, and is what the kernel gets in its place. It
  // is declared outside the unlocked block because its interrupted() is asked after the build.
  PieInterruptibleReporter reporter(report);
  int rc = -1;
  {
    // The braces decide how long the lock is released: unlocked ends with them, so the lock is
    // held again for the PyErr_Occurred and h.result calls that follow. rc is declared outside for
    // the same reason and starts as a failure.
    PieUnlocked unlocked;  // the build reads the files, not Python (callbacks take it back)
    rc = self->make(filename, sort, copyfile, outfiles, cache_dir, &reporter);
  }
  // Both conditions are needed: null may be returned to Python only with an error set. An
  // interruption without one falls through, and the build's own code becomes the answer.
  if (reporter.interrupted() && PyErr_Occurred()) return nullptr;  // Ctrl-C: the build stopped
  return h.result(rc);
}

// Does not ask unshared, unlike make: sorting works from the data file to an output file and is
// not among the steps that replace what sessions point to. It also runs with the interpreter lock
// held and gets the caller's reporter directly.
PIE_TABLE_METHOD(DastBase, sort, "Sorts a DastBase.") {
  const char* filename = h.arg_str("filename", "Data file");
  const char* sort = h.opt_str("sort", "NONE", "Sort level: NONE, PARTIAL or FULL");
  const char* copyfile = h.opt_str("copyfile", nullptr, "Sorted output file");
  AceReporter* report = report_arg(h);
  if (h.done()) return nullptr;
  return h.result(self->sort(filename, sort, copyfile, report));
}

PIE_TABLE_METHOD(DastBase, make_multi_table, "Makes a DastBase from a multi-table setup.") {
  // First for the Python caller but eighth in the kernel's argument list. Most of these arguments
  // are plain strings, so two of them swapped in the call below would compile without a warning;
  // check the call by name after a change.
  const char* master_filename = h.arg_str("master_filename", "Master data file");
  const char* sort = h.opt_str("sort", "NONE", "Sort level: NONE, PARTIAL or FULL");
  const char* outfiles = h.opt_str("outfiles", nullptr, "Stem of the output files");
  const char* cache_dir = h.opt_str("cache_dir", nullptr, "Folder of temporary files");
  const char* master_id_field = h.opt_str("master_id_field", nullptr, "Master id field");
  int num_master = h.opt_int("num_master", 0, "Number of master fields");
  const char* relation_file = h.opt_str("relation_file", nullptr, "Relation file");
  int num_relation = h.opt_int("num_relation", 2, "Number of relation columns");
  const char* slave_id_field = h.opt_str("slave_id_field", nullptr, "Slave id field");
  const char* slave_file = h.opt_str("slave_file", nullptr, "Slave data file");
  int slave_offset = h.opt_int("slave_offset", 0, "First slave field");
  AceReporter* report = report_arg(h);
  if (h.done()) return nullptr;
  // This build replaces the base's data just as make does, so the same refusal applies. The build
  // itself runs with the interpreter lock held and without the interruptible reporter.
  if (!unshared(h, self)) return nullptr;
  return h.result(self->make_multi_table(master_id_field, num_master, relation_file, num_relation,
                                         slave_id_field, slave_file, slave_offset, master_filename,
                                         sort, outfiles, cache_dir, report));
}

// Like sort, this writes files and leaves the base's own structures to a later build, so a base
// shared with sessions is accepted. The files it makes are the kind of input that make_sorted
// reads as a list.
PIE_TABLE_METHOD(DastBase, split, "Sorts into multiple smaller files for staged building.") {
  const char* filename = h.arg_str("filename", "Data file");
  const char* split_stem = h.opt_str("split_stem", nullptr, "Stem of the split files");
  int splits = h.opt_int("splits", 0, "Number of split files");
  AceReporter* report = report_arg(h);
  if (h.done()) return nullptr;
  return h.result(self->split(filename, split_stem, splits, report));
}

PIE_TABLE_METHOD(DastBase, make_sorted, "Makes a DastBase from presorted data files.") {
  int n = 0;
  const char** filenames = h.arg_str_list("filenames", "Presorted data files", &n);
  const char* outfiles = h.opt_str("outfiles", nullptr, "Stem of the output files");
  const char* cache_dir = h.opt_str("cache_dir", nullptr, "Folder of temporary files");
  AceReporter* report = report_arg(h);
  if (h.done()) return nullptr;
  if (!unshared(h, self)) return nullptr;
  // The kernel gets bare C strings, and a None in the list would be a null among them. The check
  // names the argument in its error and must run while the interpreter lock is still held, that is
  // before the block below.
  if (!pie_no_none(filenames, n, "filenames")) return nullptr;
  PieInterruptibleReporter reporter(report);
  int rc = -1;
  {
    // The same arrangement as in make: the lock comes back at the closing brace, before the
    // interruption is looked at. The kernel is told the length of the list, so the array needs no
    // end mark.
    PieUnlocked unlocked;  // the build reads the files, not Python (callbacks take it back)
    rc = self->make_sorted(filenames, n, outfiles, cache_dir, &reporter);
  }
  if (reporter.interrupted() && PyErr_Occurred()) return nullptr;  // Ctrl-C: the build stopped
  return h.result(rc);
}

// ---- files and access structures

PIE_TABLE_METHOD(DastBase, dump, "Serializes this object to a file.") {
  const char* filename = h.arg_str("filename", "File to write");
  AceReporter* report = report_arg(h);
  if (h.done()) return nullptr;
  // The cast fixes which overload of h.result is taken, whatever integer type the kernel returns,
  // and keeps sizes beyond the range of int intact. dump_access and dump_detector do the same.
  return h.result(static_cast<long long>(self->dump(filename, report)));
}

PIE_TABLE_METHOD(DastBase, make_all_access, "Makes the indexes for all fields and detectors.") {
  AceReporter* report = report_arg(h);
  if (h.done()) return nullptr;
  // Building an index replaces the field's access structure, which sessions point into. The two
  // dump methods below only write such a structure out and so do without this test.
  if (!unshared(h, self)) return nullptr;
  return h.result(self->make_all_access(report));
}

PIE_TABLE_METHOD(DastBase, make_access, "Makes the index for the specified field.") {
  int field = h.arg_int("field", "Field index");
  AceReporter* report = report_arg(h);
  if (h.done()) return nullptr;
  if (!unshared(h, self)) return nullptr;
  return h.result(self->make_access(field, report));
}

PIE_TABLE_METHOD(DastBase, dump_access, "Serializes the index for the specified field.") {
  int field = h.arg_int("field", "Field index");
  // A missing name stays null down to the kernel, which then uses the base's own file name. An
  // empty string is not the same thing as leaving the argument out.
  const char* filename = h.opt_str("filename", nullptr, "File to write (default: the base's)");
  AceReporter* report = report_arg(h);
  if (h.done()) return nullptr;
  return h.result(static_cast<long long>(self->dump_access(field, filename, report)));
}

PIE_TABLE_METHOD(DastBase, make_detector,
                 "Builds a detector index from the tera files of its configured fields.") {
  int idx = h.arg_int("idx", "Detector index");
  AceReporter* report = report_arg(h);
  if (h.done()) return nullptr;
  if (!unshared(h, self)) return nullptr;
  // The result of the build is the whole answer; writing the detector to disk is a separate call,
  // dump_detector, with the same index.
  return h.result(self->make_detector(idx, report));
}

PIE_TABLE_METHOD(DastBase, dump_detector, "Serializes a detector method and dumps it to file.") {
  int idx = h.arg_int("idx", "Detector index");
  const char* filename = h.opt_str("filename", nullptr, "File to write (default: the base's)");
  AceReporter* report = report_arg(h);
  if (h.done()) return nullptr;
  return h.result(static_cast<long long>(self->dump_detector(idx, filename, report)));
}

// ---- instant update

PIE_TABLE_METHOD(DastBase, load_instant_extension, "Loads the instant extension.") {
  const char* filename = h.arg_str("filename", "Name of the instant extension");
  int dels_only = h.flag("dels_only", 0, "Load the deletions only");
  if (h.done()) return nullptr;
  // The function returns null for an acceptable name and otherwise the reason as text, which
  // becomes the start of the message with the name after it. The answer depends on the access
  // folder too, so the same name can be accepted for one base and refused for another.
  if (const char* why = dast_shared_name_refusal(self->get_access_dir(), filename))
    return PyErr_Format(PyExc_ValueError, "DastBase.load_instant_extension: %s %s", why, filename),
           nullptr;
  // These loading calls offer no report argument, so the program's default reporter is named
  // explicitly; the load rows of the table do the same.
  return h.result(
      self->load_instant_extension(filename, dels_only != 0, AceReporter::use_default()));
}

// Finds the size by saving the field's method into an AceFile that has no file behind it and
// reading off the position reached. The cost is therefore that of a full save, not of a lookup,
// and the method itself is only read.
PIE_TABLE_METHOD(DastBase, field_index_size, "Returns the index size of the specified field.") {
  h.answers(kPieValue);
  int idx = h.arg_int("idx", "Field index");
  if (h.done()) return nullptr;
  AceFile counting;
  // Scanning with a null name sets the object up for counting alone. It has to succeed before the
  // first put, since the position is the only result wanted.
  if (counting.scan(nullptr) < 0)
    return h.result(static_cast<long long>(ACE_ERROR("counting.scan(nullptr)", -1, 0)));
  // The pointer is tested before use because an index may lead to no method, for instance on a
  // field that has not been configured. The caller then gets the error code instead of a size.
  const DastBaseMethod* method = self->get_method(idx);
  if (!method) return h.result(static_cast<long long>(ACE_ERROR("base->get_method(idx)", -1, 0)));
  try {
    // The magic number is written separately from save, so it has to be counted here to be part of
    // the size. With m bytes for it and s bytes from save, the answer is m + s.
    counting.put_int(method->magic());
  } catch (const AceException&) {
    return h.result(static_cast<long long>(ACE_ERROR("counting.put_int(method->magic())", -1, 0)));
  }
  // save can fail in two ways, by a negative code or by an AceException. Both are brought to a
  // negative rc so that the single test below reports them; an exception of another type is not
  // caught here and goes on to the caller.
  int rc = 0;
  try {
    rc = method->save(&counting);
  } catch (const AceException&) {
    rc = -1;
  }
  if (rc < 0) return h.result(static_cast<long long>(ACE_ERROR("method->save(&counting)", rc, 0)));
  // Read only after both writes have succeeded, since a position reached by a broken save would
  // look like a valid, smaller size.
  return h.result(static_cast<long long>(counting.get_position()));
}

PIE_TABLE_METHOD(DastBase, add_abstract, "Adds an abstraction level to the base.") {
  int index = h.arg_int("index", "Abstraction level");
  // Read although its value is dropped: the call holds the argument's second place, and without it
  // fields would move up by one and existing Python calls would fail.
  int hierarchy = h.arg_int("hierarchy", "Hierarchy (follows from the level; not used)");
  int n = 0;
  const char** fields = h.arg_str_list("fields", "Field names of the level", &n);
  if (h.done()) return nullptr;
  if (!unshared(h, self)) return nullptr;
  (void)hierarchy;
  // Runs after the sharing test and before the kernel, which receives the names as a bare array
  // with its length. A None would be a null name in it.
  if (!pie_no_none(fields, n, "fields")) return nullptr;
  return h.result(self->add_abstract(index, n, fields));
}

PIE_TABLE_METHOD(DastBase, set_index_fields, "Sets the primary and secondary index fields.") {
  // The two counts are filled by the list calls below and travel with their lists to the kernel.
  // The numbers are field indexes, not names; get_field_index gives the index for a name.
  int np = 0, ns = 0;
  const int* primary = h.arg_int_list("primary", "Primary field indexes", &np);
  const int* secondary = h.arg_int_list("secondary", "Secondary field indexes", &ns);
  if (h.done()) return nullptr;
  return h.result(self->set_index_fields(primary, np, secondary, ns));
}

PIE_TABLE_METHOD(DastBase, compile_delset,
                 "Reads a textual deletion set and dumps the compiled binary file.") {
  const char* filename = h.arg_str("filename", "Text deletion set (the compiled one: .bin)");
  int np = 0, ns = 0;
  const char** id_fields = h.arg_str_list("id_fields", "Id field names", &np);
  const char** sec_fields = h.arg_str_list("sec_fields", "Secondary id field names", &ns);
  AceReporter* report = report_arg(h);
  if (h.done()) return nullptr;
  // The || stops at the first list that holds a None, so one error is set and not overwritten by a
  // second. Both lists are checked before any file is read.
  if (!pie_no_none(id_fields, np, "id_fields") || !pie_no_none(sec_fields, ns, "sec_fields"))
    return nullptr;
  return h.result(self->compile_delset(filename, np, id_fields, ns, sec_fields, report));
}

PIE_TABLE_METHOD(DastBase, apply_instant_diff_snapshotted,
                 "Applies a snapshotted instant diff to the base.") {
  int n = 0;
  // The position in the list decides which field a string belongs to, so the caller has to supply
  // the strings in field order. For a base with 5 fields, a list of 4 is refused with the message
  // that it has 4 strings for 5 fields.
  const char** field_strs = h.arg_str_list("field_strs", "One string per field of the base", &n);
  long block_id = h.opt_long("block_id", 1, "Block id of the change");
  AceReporter* report = report_arg(h);
  if (h.done()) return nullptr;
  // The kernel reads one string per field, not told the list's length.
  if (n != self->get_num_fields())
    return PyErr_Format(PyExc_ValueError,
                        "DastBase.apply_instant_diff_snapshotted: %d strings for %d fields", n,
                        self->get_num_fields()),
           nullptr;
  // Comes after the length check, so the kernel finds a real string at each of the places it
  // reads. An empty value has to be given as an empty string and not as None.
  if (!pie_no_none(field_strs, n, "field_strs")) return nullptr;
  return h.result(
      self->apply_instant_diff_snapshotted(field_strs, static_cast<long long>(block_id), report));
}

// ---- DastBase: the table of its methods, in their order (the thin ones as rows of argument
// kinds, the kernel call and its answer)

using BaseCall = PieRowCall<DastBase>;

// In a row's call, the number given to c.s, c.i or c.l is the argument's place in args from 0,
// whatever its kind: load reads its mode with c.i(1) after one string, load_field_access with
// c.i(2) after two. Inserting an argument means renumbering those behind it. Designated
// initializers must also keep the order of the struct's members.
constexpr PieRow<DastBase> kBaseRows[] = {
    PIE_HAND_ROW(DastBase, delete),
    {.name = "set_base_name",
     .doc = "Sets the name of the base.",
     .args = {pie_str("name", "Name of the base")},
     .call = [](BaseCall& c) -> PieReply {
       // The setter's call yields nothing to report, so the row supplies 0 itself; set_session and
       // set_to_block_id do the same.
       c.self->set_base_name(c.s(0));
       return 0;
     }},
    {.name = "set_session",
     .doc = "Replaces the configuration of a session.",
     .args = {pie_str("config", "Session configuration string (empty: none)")},
     .call = [](BaseCall& c) -> PieReply {
       c.self->set_session(c.s(0));
       return 0;
     }},
    {.name = "get_encoding",
     .doc = "Returns a string containing the project encoding.",
     .call = pie_member<&DastBase::get_encoding>,
     .answer = kPieText},
    {.name = "get_preSort",
     .doc = "Returns the number of presort files.",
     .call = pie_member<&DastBase::get_presort>},
    {.name = "get_sort",
     .doc = "Returns the sort level (0-100).",
     .call = pie_member<&DastBase::get_sort_level>},
    {.name = "get_version_string",
     .doc = "Returns a string containing the current Pellimar version.",
     .call = [](BaseCall& c) -> PieReply {
       const char* version = c.self->get_version();
       // A null and an empty version are made one case, null, which fits the optional text
       // declared as this row's answer. Python code thus has a single value to test for.
       return version && *version ? version : nullptr;
     },
     .answer = kPieOptText},
    {.name = "get_session_config",
     .doc = "Returns the string that can be used to configure a session.",
     .call = pie_member<&DastBase::get_session>,
     .answer = kPieOptText},
    {.name = "get_num_fields",
     .doc = "Returns the number of fields in base.",
     .call = pie_member<&DastBase::get_num_fields>},
    {.name = "get_num_records",
     .doc = "Returns the number of static records in the database.",
     .call = [](BaseCall& c) -> PieReply {
       return static_cast<long long>(c.self->get_num_records());
     }},
    {.name = "get_field_type",
     .doc = "Gets the field type for the specified field as a combination of DastFieldFlags.",
     .args = {pie_int("field", "Field index (negative: 32)")},
     .call = pie_member<&DastBase::get_field_type>},
    {.name = "get_field_name",
     .doc = "Gets the name of the specified field.",
     .args = {pie_int("field", "Field index")},
     .call = [](BaseCall& c) -> PieReply {
       // A field made from a None name has none to give.
       const char* name = c.self->get_field_name(c.i(0));
       // The answer kind is kPieText here and not the optional one that the version row uses, so
       // null is not an ordinary answer but the sign that there is no name to return.
       return name && *name ? name : nullptr;
     },
     .answer = kPieText},
    {.name = "get_field_index",
     .doc = "Get the index number from a fieldname.",
     .args = {pie_str("fieldname", "Field name (exact case)")},
     .call = [](BaseCall& c) -> PieReply { return index_of(c.self, c.s(0)); }},
    {.name = "get_field_num_unique",
     .doc = "Gets the number of different entries on a field.",
     .args = {pie_int("field", "Field index")},
     .call = pie_member<&DastBase::get_field_num_unique>},
    {.name = "get_detector_index",
     .doc = "Converts a detector name into an index.",
     .args = {pie_str("name", "Detector name")},
     .call = pie_member<&DastBase::get_detector_index>},
    {.name = "get_to_block_id",
     .doc = "Returns the block to which the data is covered (non-inclusive).",
     .call = pie_member<&DastBase::get_to_block_id>},
    {.name = "set_to_block_id",
     .doc = "Sets the block to which the data is covered (non-inclusive).",
     .args = {pie_long("block_id", "Block id")},
     .call = [](BaseCall& c) -> PieReply {
       c.self->set_to_block_id(static_cast<long long>(c.l(0)));
       return 0;
     }},
    {.name = "get_detector_bin_name",
     .doc = "Prepares a string with the detector file name.\nThe format is: "
            "[access_dir]/[detectorname].det.bin",
     .args = {pie_int("det", "Detector index")},
     .call = [](BaseCall& c) -> PieReply {
       // The name is composed at call time and needs storage that outlives this lambda. The call's
       // own h.attach provides it, so the text is still there when the answer is made from it.
       return c.self->get_detector_bin_name(c.i(0), &c.h.attach);
     },
     .answer = kPieText},
    {.name = "set_latelink_field",
     .doc = "Sets or unsets the late link flag for a given field.",
     .args = {pie_str("fieldname", "Field name"),
              pie_int("latelink", "1 to enable late linking, 0 to disable")},
     .call = [](BaseCall& c) -> PieReply {
       // An unknown name is not stopped here: index_of gives -1, the setter is called with it, and
       // its reply is what the caller sees. Any latelink other than 0 counts as on.
       return c.self->set_latelink_field(index_of(c.self, c.s(0)), c.i(1) != 0);
     }},
    {.name = "get_latelink_field",
     .doc = "Returns the late link flag for a given field.",
     .args = {pie_str("field", "Field name")},
     .call = [](BaseCall& c) -> PieReply {
       return c.self->get_latelink_field(index_of(c.self, c.s(0)));
     }},
    PIE_HAND_ROW(DastBase, print),
    PIE_HAND_ROW(DastBase, assign),
    PIE_HAND_ROW(DastBase, configure_field),
    PIE_HAND_ROW(DastBase, configure_ident),
    PIE_HAND_ROW(DastBase, configure_term),
    PIE_HAND_ROW(DastBase, configure_phrase),
    {.name = "configure_integer",
     .doc = "Configures integer matching (direct method) for the given field.",
     .args = {pie_str("fieldname", "Field name")},
     .call = [](BaseCall& c) -> PieReply {
       // A null reply after a false unshared is enough, because the Python error is already set.
       // The row has to ask for itself, since configure_preset does not.
       if (!unshared(c.h, c.self)) return nullptr;
       // Takes the same way as the hand-written configure methods but needs only a field name,
       // which is why a row is sufficient. The PyObject that configure_preset returns becomes the
       // reply as it is.
       return configure_preset(c.h, c.self, c.s(0), dast_integer_preset());
     }},
    {.name = "configure_double",
     .doc = "Configures double matching (floating point method) for the given field.",
     .args = {pie_str("fieldname", "Field name")},
     .call = [](BaseCall& c) -> PieReply {
       if (!unshared(c.h, c.self)) return nullptr;
       return configure_preset(c.h, c.self, c.s(0), dast_double_preset());
     }},
    PIE_HAND_ROW(DastBase, configure_meth_detector),
    PIE_HAND_ROW(DastBase, configure_detector),
    PIE_HAND_ROW(DastBase, make),
    PIE_HAND_ROW(DastBase, sort),
    PIE_HAND_ROW(DastBase, make_multi_table),
    PIE_HAND_ROW(DastBase, split),
    PIE_HAND_ROW(DastBase, make_sorted),
    PIE_HAND_ROW(DastBase, dump),
    {.name = "load",
     .doc = "Loads a serialized DastBase from file.",
     .args = {pie_str("filename", "File written by dump"),
              pie_opt_int("map", 0, "0 read, 1 map, 2 map and lock, 3 map and touch")},
     .call = [](BaseCall& c) -> PieReply {
       // Loading replaces everything that sessions point into, so sharing is tested first, then
       // the mode; either refusal leaves the base's present content in place. Loading into a base
       // that has a session therefore fails even with a correct file.
       if (!unshared(c.h, c.self)) return nullptr;
       if (!good_mode("load", c.i(1))) return nullptr;
       return static_cast<long long>(c.self->load(c.s(0), c.i(1), AceReporter::use_default()));
     }},
    PIE_HAND_ROW(DastBase, make_all_access),
    PIE_HAND_ROW(DastBase, make_access),
    PIE_HAND_ROW(DastBase, dump_access),
    {.name = "load_field_access",
     .doc = "Loads the index for the specified field.",
     .args = {pie_str("name", "Field name"), pie_str("filename", "Access file"),
              pie_opt_int("map", 0, "0 read, 1 map, 2 map and lock, 3 map and touch")},
     .call = [](BaseCall& c) -> PieReply {
       if (!unshared(c.h, c.self)) return nullptr;
       // The mode is the third argument here, hence index 2. The method name is passed as text
       // only for the message and has to be changed along with the row's name.
       if (!good_mode("load_field_access", c.i(2))) return nullptr;
       return static_cast<long long>(
           c.self->load_field_access(c.s(0), c.s(1), c.i(2), AceReporter::use_default()));
     }},
    {.name = "load_detector_access",
     .doc = "Loads the index for the specified detector.",
     .args = {pie_str("name", "Detector name"), pie_str("filename", "Access file"),
              pie_opt_int("map", 0, "0 read, 1 map, 2 map and lock, 3 map and touch")},
     .call = [](BaseCall& c) -> PieReply {
       if (!unshared(c.h, c.self)) return nullptr;
       if (!good_mode("load_detector_access", c.i(2))) return nullptr;
       return static_cast<long long>(
           c.self->load_detector_access(c.s(0), c.s(1), c.i(2), AceReporter::use_default()));
     }},
    PIE_HAND_ROW(DastBase, make_detector),
    PIE_HAND_ROW(DastBase, dump_detector),
    {.name = "load_detector",
     .doc = "Loads the index for the specified detector.",
     .args = {pie_int("idx", "Detector index"),
              pie_opt_str("filename", nullptr, "File to read (default: the base's)"),
              pie_opt_int("map", 0, "0 read, 1 map, 2 map and lock, 3 map and touch")},
     .call = [](BaseCall& c) -> PieReply {
       if (!unshared(c.h, c.self)) return nullptr;
       if (!good_mode("load_detector", c.i(2))) return nullptr;
       // This variant goes by the detector's index and lets the file name be absent, so c.s(1) may
       // be null; load_detector_access goes by name and requires the file.
       return static_cast<long long>(
           c.self->load_detector(c.i(0), c.s(1), c.i(2), AceReporter::use_default()));
     }},
    {.name = "compare_collation",
     .doc = "Compares two strings according to the collation on the specified field.",
     .args = {pie_int("idx", "Field index"), pie_str("string1", "First string"),
              pie_str("string2", "Second string")},
     .call = [](BaseCall& c) -> PieReply {
       // The kernel's comparison reads the field unchecked.
       if (c.i(0) < 0 || c.i(0) >= c.self->get_num_fields())
         return PyErr_Format(PyExc_ValueError,
                             "DastBase.compare_collation: field index %d outside 0..%d", c.i(0),
                             c.self->get_num_fields() - 1),
                nullptr;
       // Reached only with an index from 0 to the number of fields less one. In a base without
       // fields every index is refused, and the message then reads outside 0..-1.
       return c.self->compare_collation(c.i(0), c.s(1), c.s(2));
     },
     .answer = kPieValue},
    {.name = "set_implicit_delete",
     .doc = "Sets or unsets the implicit delete flag for instant update.",
     .args = {pie_int("value", "0 or 1 to turn the option off/on")},
     .call = [](BaseCall& c) -> PieReply { return c.self->set_implicit_delete(c.i(0) != 0); }},
    {.name = "has_implicit_delete",
     .doc = "Returns the current value of the implicit delete flag.",
     .call = [](BaseCall& c) -> PieReply {
       // Reduces the masked flag to 1 or 0, since the bare result of the mask would show the bit's
       // own value to Python.
       return (c.self->get_flags() & DastBase::kImplicitDelete) ? 1 : 0;
     }},
    PIE_HAND_ROW(DastBase, load_instant_extension),
    {.name = "tsv_base_dump",
     .doc = "Dumps all base records as tab-separated text file.",
     .args = {pie_str("name", "Output file")},
     .call = [](BaseCall& c) -> PieReply { return dast_tsv_dump(c.self, c.s(0)); }},
    PIE_HAND_ROW(DastBase, field_index_size),
    PIE_HAND_ROW(DastBase, add_abstract),
    PIE_HAND_ROW(DastBase, set_index_fields),
    PIE_HAND_ROW(DastBase, compile_delset),
    PIE_HAND_ROW(DastBase, apply_instant_diff_snapshotted),
};
// Ties the table to the type and has to follow both the table and the definitions that its
// PIE_HAND_ROW lines name.
PIE_ROWS(DastBase, kBaseRows);

// ---- the submodule

bool pie_fill_base(PyObject* dast) {
  // The named list keeps its backing array alive until the function ends, so the rows are valid
  // throughout pie_add_types. Only DastBase is defined in this source; the other entries refer to
  // types through their init objects.
  const std::initializer_list<PieTypeRow> types = {
      {&pie_init_DastBase,
       "A record base: fields over named columns, built from data files, saved, loaded and "
       "searched through sessions."},
      {&pie_init_DastBaseMethod,
       "A matching method made by name (DastBaseMethod.create_base_method), handed to a base "
       "field or detector."},
      {&pie_init_DastDetectorInterface,
       "A detector made by DastResource (regular expressions, geo locations), handed to a base "
       "detector with DastBase.configure_detector."},
      {&pie_init_DastResource,
       "Process-wide matching settings and services (static methods only)."},
      {&pie_init_DastParallelResource,
       "Process-wide parallelism of builds and evaluations (class methods only)."},
  };
  if (!pie_add_types(dast, types)) return false;
  // The enumerations are added after the types, and the first failure ends the function. What was
  // added before stays in the module object, so the caller has to treat false as a failed import
  // and not go on with a partly filled module.
  for (PieEnum* e : {&FeatureSet_enum, &IndexMode_enum, &IntervalMode_enum, &StorageMode_enum}) {
    // Must come before e->cls is used: the class is asked for only once alive has succeeded. The
    // module name given here is the one the enumeration is set up under.
    if (e->alive("plpie.dast") < 0) return false;
    // PyModule_AddObjectRef takes a reference of its own and does not consume the caller's, so the
    // PieEnum object keeps its class and no reference needs to be released after a failure.
    if (PyModule_AddObjectRef(dast, e->name, e->cls) < 0) return false;
  }
  return true;
}

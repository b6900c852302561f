// The error-tolerant edit-distance word index from Python: `TeraEdit` built from a word-list
// file, a list of strings (with aliases given as Python objects) or a string table, saved and
// loaded, read back by entry or info, and recalled into a new `TeraResult`; with the
// enumerations of its build and recall options.
//
// Infos: `from_list` gives the string at position i the info i + 1, `from_tera_index` a string
// its id in the table (from 0), `make` the info of its word-list line. The map that
// `get_tera_map` hands out is a view of the index's own map: `make` and `load` replace it, so
// they move the view's epoch. A recall's result holds its index the same way: its candidates
// point into the index's tables. A built index is only read by its lookups and accessors: the
// calls of several threads on one index run side by side (shared methods), and what changes it
// (make, load, a new __init__, delete) waits for them.

#include <Python.h>

#include <cstdint>
#include <memory>

#include "interface/plpie/frame/pie_method.h"
#include "interface/plpie/frame/pie_reader.h"
#include "interface/plpie/types/pie_tera.h"
#include "kernel/ace/ace_input.h"
#include "kernel/ace/ace_reporter.h"
#include "kernel/tera/index/tera_edit.h"
#include "kernel/tera/result/tera_result.h"
#include "kernel/tera/score/tera_eval.h"
#include "kernel/tera/store/tera_index.h"
#include "kernel/tera/store/tera_reader.h"
#include "kernel/tera/text/tera_map.h"
#include "kernel/tera/text/tera_transform.h"

namespace {

PieEnumMember build_rows[] = {
    {nullptr, "NO_STRINGS", TeraEdit::kNoStrings, ""},
    {nullptr, "COMPACT", TeraEdit::kCompact, ""},
    {nullptr, "ALLOW_ALT", TeraEdit::kAllowAlt, ""},
    {nullptr, "REVERSE", TeraEdit::kReverse, ""},
};

PieEnumMember edit_recall_rows[] = {
    {nullptr, "NO_GLOB", 1, ""},
    {nullptr, "TRANSPOSE", 2, ""},
    {nullptr, "DONT_RESOLVE", 8, ""},
    {nullptr, "USE_SEGMENT", 32, ""},
};

const PieEnumCount edit_enum_counts[2];

// The epoch of what points into the index: its map's views and the results of its recalls
// (their candidates point into its tables). `make` and `load` replace both.
constexpr int kContent = 0;

// The `aliases` keyword, the last declaration: None, or a list of alias items.
bool aliases_of(PieHandle& h, std::unique_ptr<PieAliasReader>* reader) {
  PyObject* aliases = pie_aliases_arg(h);
  if (h.done()) return false;
  return pie_alias_reader(aliases, reader);
}

// The build of `from_list` and `from_tera_index`: a new owned index, or the build's Python
// error (an alias item's attribute), or "Function returned no object" for a failed build.
PyObject* build(PieHandle& h, TeraReader* reader, const TeraMap* map, int filter, int refine,
                int options, int max, AceReporter* rep, PieAliasReader* aliases) {
  std::unique_ptr<TeraEdit> index(new TeraEdit());
  int rc = index->make(reader, map, filter, refine, options, max, rep, aliases);
  if (PyErr_Occurred()) return nullptr;
  if (rc < 0) index.reset();
  PyObject* made = h.wrap(index.get());
  if (made) index.release();
  return made;
}

// A map argument that is a view of `self`'s own map stands for "keep the map".
const TeraMap* map_arg(const TeraEdit* self, const TeraMap* map) {
  return map == &self->mapConfig ? nullptr : map;
}

}  // namespace

PieEnum EditBuildOption_enum{"EditBuildOption", "TeraEdit build options (combinable bitmask)",
                             [] { return pie_chain(build_rows); }, nullptr};
PieEnum EditRecallOption_enum{"EditRecallOption", "TeraEdit recall options (combinable bitmask)",
                              [] { return pie_chain(edit_recall_rows); }, nullptr};

PIE_TYPE(TeraEdit, TeraEdit, PieFlags::kInstances, PieTypeInit)
PIE_REGISTER(TeraEdit);

PIE_CONSTRUCTOR(TeraEdit,
                "Create a TeraEdit dictionary for edit-distance based string matching.\nRequires a "
                "TeraMap for character normalization.") {
  const TeraMap* cfg = h.arg_obj<TeraMap>("cfg", "Character map (copied)", false);
  const TeraTransform* transform =
      h.opt_obj<TeraTransform>("transform", "Phonetic transform (copied; default: none)");
  if (h.done()) return nullptr;
  return new TeraEdit(cfg, transform);
}

PIE_DELETE(TeraEdit)

PIE_STATIC_METHOD(TeraEdit, factory, "Load a pre-built TeraEdit dictionary from a binary file.") {
  h.answers(pie_opt_object<TeraEdit>());
  const char* filename = h.arg_str("filename", "File written by dump");
  if (h.done()) return nullptr;
  return h.wrap(pie_factory<TeraEdit>(filename, "P8TeraEdit"));
}

PIE_SHARED_METHOD(TeraEdit, get_entry, "Get the dictionary entry string at the specified index.") {
  h.answers(kPieOptText);
  long idx = h.arg_long("idx", "Entry number (from 0)");
  if (h.done()) return nullptr;
  if (idx < 0 || idx >= self->num_entries())
    return h.out_of_range("entry", idx, self->num_entries());
  return h.result(self->get_entry(static_cast<unsigned>(idx), &h.attach));
}

PIE_SHARED_METHOD(TeraEdit, get_string, "Get the string associated with the given info value.") {
  h.answers(kPieOptText);
  long idx = h.arg_long("idx", "Info value (needs the REVERSE build option)");
  if (h.done()) return nullptr;
  return h.result(self->get_string(pie_as_id(idx), &h.attach));
}

PIE_METHOD(TeraEdit, get_tera_map, "Get the TeraMap configuration used by this dictionary.") {
  h.answers(pie_object<TeraMap>());
  if (h.done()) return nullptr;
  return h.wrap_view(&self->mapConfig, py_self, kContent);
}

PIE_METHOD(TeraEdit, get_map_config,
           "Copy the internal TeraMap configuration to the provided map.") {
  TeraMap* map = h.arg_obj<TeraMap>("map", "Map that receives the copy (owned, not a view)", false);
  if (h.done()) return nullptr;
  // A view belongs to another object (an index, the debug map) that relies on its map.
  if (!reinterpret_cast<PieObject*>(h.last_object)->destructor)
    return PyErr_SetString(PyExc_ValueError,
                           "TeraEdit.get_map_config: argument 'map' is a borrowed view"),
           nullptr;
  return h.result(map->copy(&self->mapConfig));
}

PIE_METHOD(TeraEdit, dump, "Dump the dictionary structure to a file for debugging.") {
  const char* filename = h.arg_str("filename", "File to write");
  AceReporter* report = h.opt_obj<AceReporter>("report", "Reporter (default: none)");
  if (h.done()) return nullptr;
  return h.result(self->dump(filename, report));
}

PIE_METHOD(TeraEdit, write_filter, "Write the internal filter structure to a file.") {
  const char* filename = h.arg_str("filename", "Word-list file to write");
  if (h.done()) return nullptr;
  return h.result(self->write_filter(filename));
}

PIE_METHOD(TeraEdit, write, "Save the dictionary to a binary file for later loading.") {
  const char* filename = h.arg_str("filename", "Word-list file to write");
  int mode = h.opt_int("mode", 0, "0 a line per info, 1 per entry, else per entry number");
  if (h.done()) return nullptr;
  return h.result(self->write(filename, mode));
}

PIE_METHOD(TeraEdit, load, "Load dictionary data from a binary file.") {
  const char* filename = h.arg_str("filename", "File written by dump");
  int map = h.opt_int("map", 0, "0 read, 1 map, 2 map and lock, 3 map and touch");
  if (h.done()) return nullptr;
  pie_bump_epoch(reinterpret_cast<PieObject*>(py_self), kContent);
  return h.result(self->load(filename, map, AceReporter::use_default()));
}

PIE_METHOD(TeraEdit, stats, "Print dictionary statistics (size, entries, structure info).") {
  AceReporter* rep = h.opt_obj<AceReporter>("rep", "Reporter (default: none)");
  if (h.done()) return nullptr;
  return h.result(self->stats(rep ? rep : AceReporter::null()));
}

PIE_SHARED_METHOD(TeraEdit, get_max_length,
                  "Get the length of the longest entry in the dictionary.") {
  if (h.done()) return nullptr;
  return h.result(self->max_length());
}

PIE_SHARED_METHOD(TeraEdit, get_num_entries, "Get the total number of entries in the dictionary.") {
  if (h.done()) return nullptr;
  return h.result(self->num_entries());
}

PIE_METHOD(TeraEdit, print, "Print the dictionary structure to a reporter.") {
  h.answers(kPieValue);
  AceReporter* report = h.opt_obj<AceReporter>("report", "Reporter (default: none)");
  if (h.done()) return nullptr;
  return h.result(self->print(report ? report : AceReporter::null()));
}

PIE_METHOD(TeraEdit, make,
           "Build an edit-distance dictionary from a text file.\nEach line becomes a searchable "
           "entry. The dictionary is optimized for fast similarity matching.\nOptions: NO_STRINGS "
           "(save memory), COMPACT (variable length entries), ALLOW_ALT (alternative chars), "
           "REVERSE (reverse lookup)") {
  const char* filename = h.arg_str("filename", "Word-list file (info TAB string, or string)");
  const TeraMap* cfg = h.opt_obj<TeraMap>("cfg", "Character map (default: the index's own)");
  int filter = h.opt_int("filter", 0, "filter size (0=no filter)");
  int refine = h.opt_int("refine", 0, "Refinement of the filter's clustering");
  int base = h.opt_int("base", 16, "Number base of the infos");
  int max = h.opt_int("max", 0, "max entry length (0=unlimited)");
  AceReporter* reporter = h.opt_obj<AceReporter>("reporter", "Reporter (default: none)");
  int options = pie_options_arg(h, &EditBuildOption_enum, false, "EditBuildOption bits");
  if (h.done()) return nullptr;
  AceInput input(filename, 100000, 1);
  TeraStandardReader file_reader(&input, base);
  PieInterruptibleReader reader(&file_reader);
  pie_bump_epoch(reinterpret_cast<PieObject*>(py_self), kContent);
  const TeraMap* map = map_arg(self, cfg);
  int rc = -1;
  {
    PieUnlocked unlocked;  // the build reads the file, not Python
    rc = self->make(&reader, map, filter, refine, options, max, reporter, nullptr);
  }
  if (reader.interrupted()) self->clean();  // no partial index left as if whole
  if (PyErr_Occurred()) return nullptr;
  return h.result(rc);
}

PIE_STATIC_METHOD(TeraEdit, from_list,
                  "Build an edit-distance dictionary from a Python list of strings.\nEach string "
                  "becomes a searchable entry. More convenient than file-based make() for dynamic "
                  "data.\nOptions: NO_STRINGS (save memory), COMPACT (variable length entries), "
                  "ALLOW_ALT (alternative chars), REVERSE (reverse lookup)\nThe string at position "
                  "i gets the info i + 1 (infos count from 1).") {
  h.answers(pie_object<TeraEdit>());
  int n = 0;
  const char** lines = h.arg_str_list("lines", "Strings, one entry each", &n);
  const TeraMap* cfg = h.opt_obj<TeraMap>("cfg", "Character map (default: no-space map)");
  int filter = h.opt_int("filter", 0, "filter size (0=no filter)");
  int refine = h.opt_int("refine", 0, "Refinement of the filter's clustering");
  int max_len = h.opt_int("max_len", 0, "max entry length (0=unlimited)");
  AceReporter* reporter = h.opt_obj<AceReporter>("reporter", "Reporter (default: none)");
  int options = pie_options_arg(h, &EditBuildOption_enum, false, "EditBuildOption bits");
  std::unique_ptr<PieAliasReader> aliases;
  if (!aliases_of(h, &aliases)) return nullptr;
  if (!pie_no_none(lines, n, "lines")) return nullptr;
  PieTeraReader reader(lines, n, PieTeraReader::kFromOne);
  return build(h, &reader, cfg, filter, refine, options, max_len, reporter, aliases.get());
}

PIE_STATIC_METHOD(TeraEdit, from_tera_index,
                  "Build an edit-distance dictionary from the strings of a TeraIndex (infos: "
                  "their ids).") {
  h.answers(pie_object<TeraEdit>());
  const TeraIndex* index = h.arg_obj<TeraIndex>("index", "String table (infos: its ids)", false);
  const TeraMap* cfg = h.arg_obj<TeraMap>("cfg", "Character map", false);
  AceReporter* rep = h.opt_obj<AceReporter>("rep", "Reporter (default: none)");
  int options = pie_options_arg(h, &EditBuildOption_enum, false, "EditBuildOption bits");
  std::unique_ptr<PieAliasReader> aliases;
  if (!aliases_of(h, &aliases)) return nullptr;
  TeraIndexReader reader(index);
  return build(h, &reader, cfg, 3, 1000, options, 0, rep, aliases.get());
}

PIE_SHARED_METHOD(
    TeraEdit, recall,
    "Find similar entries in the dictionary using edit distance calculation.\nReturns a "
    "TeraResult with ranked candidates based on similarity to the query.\nOptions: NO_GLOB "
    "(disable wildcards), TRANSPOSE (allow transpositions), \n         DONT_RESOLVE "
    "(faster, indices only), USE_SEGMENT (word segmentation)") {
  h.answers(pie_object<TeraResult>());
  const char* query = h.arg_str("query", "Word to look up");
  long mode = h.opt_enum(&Algorithm_enum, "mode", TeraEval::LEVENSHTEIN, "Algorithm");
  long model = h.opt_enum(&EvalModel_enum, "model", TeraEval::UNION, "Scoring model");
  int min_value = h.opt_int("min_value", 50, "Minimum quality (0-255)");
  int num_cand = h.opt_int("num_cand", 250, "Maximum number of candidates");
  int min_length = h.opt_int("min_length", 0, "minimum candidate string length (0=no limit)");
  int max_length = h.opt_int("max_length", 0, "maximum candidate string length (0=no limit)");
  int max_dist = h.opt_int("max_dist", 100, "Maximum quality distance from the best");
  int orig_weight = h.opt_int("orig_weight", 50, "Weight of the original against phonetic");
  int options = pie_options_arg(h, &EditRecallOption_enum, true, "EditRecallOption bits");
  if (h.done()) return nullptr;
  if (!pie_known_mode(h, mode) || !pie_known_model(h, model)) return nullptr;
  std::unique_ptr<TeraResult> result;
  int rc = -1;
  {
    PieUnlocked unlocked;  // the result's tables are the kernel's too
    result.reset(new TeraResult(query, min_value, num_cand, max_dist, nullptr));
    rc = self->recall(result.get(), static_cast<TeraEval::Mode>(mode),
                      static_cast<TeraEval::Model>(model), min_length, max_length, options,
                      orig_weight, nullptr);
  }
  return pie_index_answer(h, std::move(result), rc, py_self, kContent);
}

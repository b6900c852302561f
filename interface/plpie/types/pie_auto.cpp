// The automaton word index from Python: `TeraAuto` built from a word-list file, a list of
// strings (with aliases given as Python objects) or a string table, saved and loaded, read back
// by path or info, and looked up exactly, by prefix interval, approximately, by completion, by
// compound decomposition and by a scan of a whole text into a `TeraScanGraph`; with the
// enumeration of its build options.
//
// Infos: `from_list` gives the string at position i the info i + 1, `from_tera_index` a string
// its id in the table (from 0), `make` the info of its word-list line. Results and scan graphs
// hold their index, as the edit index's do: resolved candidates point into its hit lists, so
// `make` and `load` move the epoch that they and the map's views answer to. Lookups and
// accessors only read the index: several threads' calls on one run side by side, and what
// changes it waits for them.

#include <Python.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <system_error>
#include <utility>

#include "interface/plpie/frame/pie_method.h"
#include "interface/plpie/frame/pie_reader.h"
#include "interface/plpie/types/pie_tera.h"
#include "kernel/ace/ace_input.h"
#include "kernel/ace/ace_reporter.h"
#include "kernel/tera/index/tera_auto.h"
#include "kernel/tera/multi/tera_decompose.h"
#include "kernel/tera/result/tera_result.h"
#include "kernel/tera/scan/tera_scan_graph.h"
#include "kernel/tera/scan/tera_scan_split.h"
#include "kernel/tera/score/tera_eval.h"
#include "kernel/tera/store/tera_index.h"
#include "kernel/tera/store/tera_reader.h"
#include "kernel/tera/text/tera_map.h"

namespace {

PieEnumMember build_rows[] = {
    {nullptr, "REVERSE", TeraAuto::REVERSE, ""},
    {nullptr, "INWORD", TeraAuto::INWORD, ""},
    {nullptr, "BIDIRECT", TeraAuto::BIDIRECT, ""},
    {nullptr, "NO_INFO", TeraAuto::NO_INFO, ""},
    {nullptr, "ALLOW_WILD", TeraAuto::ALLOW_WILD, ""},
    {nullptr, "PATH_COMPRESS", TeraAuto::PATH_COMPRESS, ""},
};

const PieEnumCount auto_enum_count;

// The epoch of what points into the index: its map's views, its results and scan graphs.
constexpr int kContent = 0;

// Completion lists at most this many strings.
constexpr int kMaxCompletions = 10000;

// The temporary files of a file build: a fresh private folder under the temporary directory,
// the input's file name as their stem, removed with everything in it when the build is over,
// whatever happened. The input's own folder may be read-only and may hold files of the
// kernel's spill names. Without a folder the build runs in memory.
class SpillFolder {
 public:
  explicit SpillFolder(const char* input) {
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/plpie-auto-XXXXXX";
    if (!mkdtemp(pattern.data())) return;
    folder_ = pattern;
    const char* slash = std::strrchr(input, '/');
    name_ = folder_ + "/" + (slash ? slash + 1 : input);
  }
  ~SpillFolder() {
    std::error_code ignored;
    if (!folder_.empty()) std::filesystem::remove_all(folder_, ignored);
  }
  SpillFolder(const SpillFolder&) = delete;
  SpillFolder& operator=(const SpillFolder&) = delete;

  const char* name() const { return name_.empty() ? nullptr : name_.c_str(); }

 private:
  std::string folder_;
  std::string name_;
};

// The build of `from_list` and `from_tera_index`: a new owned index, or the build's Python
// error (an alias item's attribute), or "Function returned no object" for a failed build.
PyObject* build(PieHandle& h, TeraReader* reader, const TeraMap* cfg, AceReporter* rep, int options,
                PieAliasReader* aliases) {
  std::unique_ptr<TeraAuto> index(new TeraAuto());
  int rc = index->make(reader, cfg, 100, options, rep, aliases, nullptr);
  if (PyErr_Occurred()) return nullptr;
  if (rc < 0) index.reset();
  return h.wrap(index.release());
}

// A map argument that is a view of `self`'s own map stands for "keep the map".
const TeraMap* map_arg(const TeraAuto* self, const TeraMap* map) {
  return map == self->get_tera_map() ? nullptr : map;
}

int num_paths(const TeraAuto* self) {
  return self->mainAuto.forward ? self->mainAuto.forward->get_num_paths() : 0;
}

constexpr const char* kBuildOptions =
    "Options: REVERSE (reverse lookup), INWORD (infix matching), BIDIRECT (bidirectional), "
    "NO_INFO (omit metadata), ALLOW_WILD (wildcards), PATH_COMPRESS (optimize size)";

}  // namespace

PieEnum AutoBuildOption_enum{"AutoBuildOption", "TeraAuto build options (combinable bitmask)",
                             [] { return pie_chain(build_rows); }, nullptr};

PIE_TYPE(TeraAuto, TeraAuto, PieFlags::kInstances, PieTypeInit)
PIE_REGISTER(TeraAuto);

PIE_CONSTRUCTOR(TeraAuto,
                "Create a TeraAuto, a directed acyclic graph (DAG) automaton for string "
                "lookup.\nSupports exact matching and approximate matching with up to 3 edit "
                "distance errors.") {
  const TeraMap* cfg = h.arg_obj<TeraMap>("cfg", "Character map (copied)", false);
  if (h.done()) return nullptr;
  return new TeraAuto(cfg, nullptr);
}

PIE_DELETE(TeraAuto)

PIE_STATIC_METHOD(TeraAuto, factory, "Load a pre-built TeraAuto automaton from a binary file.") {
  h.answers(pie_opt_object<TeraAuto>());
  const char* filename = h.arg_str("filename", "File written by dump");
  if (h.done()) return nullptr;
  return h.wrap(pie_factory<TeraAuto>(filename, "P8TeraAuto"));
}

PIE_METHOD(TeraAuto, get_tera_map, "Get the TeraMap configuration used by this automaton.") {
  h.answers(pie_opt_object<TeraMap>());
  if (h.done()) return nullptr;
  return h.wrap_view(const_cast<TeraMap*>(self->get_tera_map()), py_self, kContent);
}

PIE_METHOD(TeraAuto, dump, "Dump the automaton structure to a file for debugging.") {
  const char* filename = h.arg_str("filename", "File to write");
  AceReporter* report = h.opt_obj<AceReporter>("report", "Reporter (default: none)");
  if (h.done()) return nullptr;
  return h.result(self->dump(filename, report));
}

PIE_METHOD(TeraAuto, load, "Load automaton data from a binary file.") {
  const char* filename = h.arg_str("filename", "File written by dump");
  int map = h.opt_int("map", 0, "0 read, 1 map, 2 map and lock, 3 map and touch");
  if (h.done()) return nullptr;
  pie_bump_epoch(reinterpret_cast<PieObject*>(py_self), kContent);
  return h.result(self->load(filename, map, nullptr));
}

PIE_SHARED_METHOD(TeraAuto, get_entry,
                  "Get the mapped string associated with the given path index.") {
  h.answers(kPieOptText);
  long idx = h.arg_long("idx", "Path index (from 0)");
  if (h.done()) return nullptr;
  if (idx < 0 || idx >= num_paths(self)) return h.out_of_range("path index", idx, num_paths(self));
  return h.result(self->get_entry(static_cast<int>(idx), &h.attach));
}

PIE_SHARED_METHOD(TeraAuto, get_string,
                  "Get the string associated with the given info value.\nRequires that "
                  "AutoBuildOption.REVERSE is set when the automaton is created.") {
  h.answers(kPieOptText);
  long idx = h.arg_long("idx", "Info value (needs the REVERSE build option)");
  if (h.done()) return nullptr;
  return h.result(self->get_string(pie_as_id(idx), &h.attach));
}

// The fill rate of the transition table in percent, whatever the inherited text says.
PIE_SHARED_METHOD(TeraAuto, get_capacity, "Get the capacity of the automaton (number of nodes).") {
  if (h.done()) return nullptr;
  return h.result(self->get_capacity());
}

PIE_SHARED_METHOD(TeraAuto, get_num_paths, "Get the number of paths in the automaton.") {
  if (h.done()) return nullptr;
  return h.result(num_paths(self));
}

PIE_METHOD(TeraAuto, print, "Print the automaton structure to a reporter.") {
  AceReporter* report = h.opt_obj<AceReporter>("report", "Reporter (default: none)");
  if (h.done()) return nullptr;
  return h.result(self->print(report ? report : AceReporter::null()));
}

// A failed build, thrown or returned, leaves the index empty rather than half built.
PIE_METHOD(TeraAuto, make,
           "Build a DAG automaton from a text file.\nEach line becomes an entry in the automaton. "
           "The structure is optimized for fast lookups.\nOptions: REVERSE (reverse lookup), "
           "INWORD (infix matching), BIDIRECT (bidirectional), NO_INFO (omit metadata), "
           "ALLOW_WILD (wildcards), PATH_COMPRESS (optimize size)") {
  const char* filename = h.arg_str("filename", "Word-list file (info TAB string, or string)");
  const TeraMap* cfg = h.opt_obj<TeraMap>("cfg", "Character map (default: the index's own)");
  int base = h.opt_int("base", 16, "Number base of the infos");
  AceReporter* report = h.opt_obj<AceReporter>("report", "Reporter (default: none)");
  int options = pie_options_arg(h, &AutoBuildOption_enum, false, kBuildOptions);
  if (h.done()) return nullptr;
  AceInput input(filename, 100000, 1);
  TeraStandardReader file_reader(&input, base);
  PieInterruptibleReader reader(&file_reader);
  SpillFolder spill(filename);
  pie_bump_epoch(reinterpret_cast<PieObject*>(py_self), kContent);
  int rc = -1;
  try {
    const TeraMap* map = map_arg(self, cfg);
    PieUnlocked unlocked;  // the build reads the file, not Python
    rc = self->make(&reader, map, 100, options, report, nullptr, spill.name());
  } catch (...) {
    self->clean();
    throw;
  }
  if (rc < 0 || PyErr_Occurred()) self->clean();
  if (PyErr_Occurred()) return nullptr;
  return h.result(rc);
}

PIE_STATIC_METHOD(TeraAuto, from_list,
                  "Create a DAG automaton from a Python list of strings.\nEach string becomes an "
                  "entry. More convenient than file-based make() for dynamic data.\nOptions: "
                  "REVERSE (reverse lookup), INWORD (infix matching), BIDIRECT (bidirectional), "
                  "NO_INFO (omit metadata), ALLOW_WILD (wildcards), PATH_COMPRESS (optimize "
                  "size)\nThe string at position i gets the info i + 1 (infos count from 1).") {
  h.answers(pie_object<TeraAuto>());
  int n = 0;
  const char** lines = h.arg_str_list("lines", "Strings, one entry each", &n);
  const TeraMap* cfg = h.arg_obj<TeraMap>("cfg", "Character map (copied)", false);
  AceReporter* rep = h.opt_obj<AceReporter>("rep", "Reporter (default: none)");
  int options = pie_options_arg(h, &AutoBuildOption_enum, false, kBuildOptions);
  PyObject* aliases = pie_aliases_arg(h);
  if (h.done()) return nullptr;
  std::unique_ptr<PieAliasReader> alias_reader;
  if (!pie_alias_reader(aliases, &alias_reader)) return nullptr;
  if (!pie_no_none(lines, n, "lines")) return nullptr;
  PieTeraReader reader(lines, n, PieTeraReader::kFromOne);
  return build(h, &reader, cfg, rep, options, alias_reader.get());
}

PIE_STATIC_METHOD(TeraAuto, from_tera_index,
                  "Create a DAG automaton from the strings of a TeraIndex (infos: their ids).") {
  h.answers(pie_object<TeraAuto>());
  const TeraIndex* index = h.arg_obj<TeraIndex>("index", "String table (infos: its ids)", false);
  const TeraMap* cfg = h.arg_obj<TeraMap>("cfg", "Character map (copied)", false);
  AceReporter* rep = h.opt_obj<AceReporter>("rep", "Reporter (default: none)");
  int options = pie_options_arg(h, &AutoBuildOption_enum, false, kBuildOptions);
  PyObject* aliases = pie_aliases_arg(h);
  if (h.done()) return nullptr;
  std::unique_ptr<PieAliasReader> alias_reader;
  if (!pie_alias_reader(aliases, &alias_reader)) return nullptr;
  TeraIndexReader reader(index);
  return build(h, &reader, cfg, rep, options, alias_reader.get());
}

PIE_SHARED_METHOD(
    TeraAuto, exact,
    "Perform exact string lookup in the automaton.\nReturns a TeraResult with matching "
    "entries (no edit distance tolerance).") {
  h.answers(pie_object<TeraResult>());
  const char* string = h.arg_str("string", "String to look up");
  int no_glob = h.flag("no_glob", 0, "Glob characters stand for themselves");
  if (h.done()) return nullptr;
  auto result = std::make_unique<TeraResult>(string, 255, 1, 255, nullptr);
  int rc = self->exact(result.get(), no_glob);
  return pie_index_answer(h, std::move(result), rc, py_self, kContent);
}

PIE_SHARED_METHOD(
    TeraAuto, interval,
    "Find all entries in a lexical interval (prefix or range matching).\nReturns entries "
    "that start with the given string or fall within a lexical range.") {
  h.answers(pie_object<TeraResult>());
  const char* string = h.arg_str("string", "Prefix of the entries");
  int maxstrings = h.opt_int("maxstrings", 10, "Most entries listed");
  int no_glob = h.flag("no_glob", 0, "Glob characters stand for themselves");
  int strings = h.flag("strings", 0, "Give every listed entry its string");
  if (h.done()) return nullptr;
  auto result = std::make_unique<TeraResult>(string, 255, maxstrings, 1, nullptr);
  result->biggest_group = maxstrings;
  int rc = self->interval(result.get(), no_glob, strings != 0);
  return pie_index_answer(h, std::move(result), rc, py_self, kContent);
}

PIE_SHARED_METHOD(
    TeraAuto, recall,
    "Find similar entries in the automaton using edit distance calculation.\nSupports up "
    "to 3 edit distance errors for efficient approximate string matching.\nReturns a "
    "TeraResult with ranked candidates.\nOptions: NO_GLOB (disable wildcards), TRANSPOSE "
    "(allow character transpositions)") {
  h.answers(pie_object<TeraResult>());
  const char* query = h.arg_str("query", "Word to look up");
  long mode = h.opt_enum(&Algorithm_enum, "mode", TeraEval::LEVENSHTEIN, "Algorithm");
  long model = h.opt_enum(&EvalModel_enum, "model", TeraEval::UNION, "Scoring model");
  int min_value = h.opt_int("min_value", 50, "Minimum quality (0-255)");
  int num_cand = h.opt_int("num_cand", 250, "Maximum number of candidates");
  int max_dist = h.opt_int("max_dist", 100, "Maximum quality distance from the best");
  int max_edit = h.opt_int("max_edit", 2, "maximum edit distance (0-3)");
  int penalty = h.opt_int("penalty", 0, "Penalty of alias candidates (negative: none added)");
  int options = pie_options_arg(h, &RecallOption_enum, true, "RecallOption bits");
  if (h.done()) return nullptr;
  if (!pie_known_mode(h, mode) || !pie_known_model(h, model)) return nullptr;
  std::unique_ptr<TeraResult> result;
  int rc = -1;
  {
    PieUnlocked unlocked;  // the result's tables are the kernel's too
    result = std::make_unique<TeraResult>(query, min_value, num_cand, max_dist, nullptr);
    rc = self->recall(result.get(), static_cast<int>(mode), static_cast<int>(model), options,
                      max_edit, penalty, nullptr, 50);
  }
  return pie_index_answer(h, std::move(result), rc, py_self, kContent);
}

// The graph scores against a copy of the text that it owns: the kernel keeps its query by
// address, and the argument's buffer goes with the call.
PIE_SHARED_METHOD(
    TeraAuto, scan,
    "Scan text to find all matching entries with approximate matching.\nCreates a scan "
    "graph showing all possible matches within the text.\nUseful for finding multiple "
    "overlapping or adjacent matches in longer text.\nOptions: TRANSPOSE (allow "
    "transpositions), SPLIT_AT_UNMAPPED (split at unmapped characters)") {
  h.answers(pie_object<TeraScanGraph>());
  const char* text = h.arg_str("text", "Text to scan");
  int min_value = h.opt_int("min_value", 50, "Minimum quality of the edge candidates (0-255)");
  int num_cand = h.opt_int("num_cand", 250, "Maximum number of candidates per edge");
  int max_dist = h.opt_int("max_dist", 100, "Maximum quality distance from the best");
  int max_edit = h.opt_int("max_edit", 2, "maximum edit distance (0-3)");
  int orig_weight =
      h.opt_int("orig_weight", 100, "weight for original vs normalized comparison (0-100)");
  long model = h.opt_enum(&EvalModel_enum, "model", TeraEval::REDUNDANT, "Scoring model");
  const char* add_sep = h.opt_str("add_sep", nullptr, "Further separator characters");
  const char* markers = h.opt_str("complete_markers", nullptr, "Completion marker characters");
  int options = pie_options_arg(h, &RecallOption_enum, false, "RecallOption bits");
  if (h.done()) return nullptr;
  if (!pie_known_model(h, model)) return nullptr;
  const TeraSplitter::Result split(text, options, self->get_tera_map(), add_sep, markers);
  std::unique_ptr<TeraScanGraph> graph;
  int rc = -1;
  if (split.get_num_nodes() >= 2) {
    graph = std::make_unique<TeraScanGraph>(
        TeraScanGraph::ORIGINAL_EDGES | TeraScanGraph::CHAR_POSITIONS, nullptr, min_value, num_cand,
        max_dist, -1);
    graph->query = graph->arena.arena.attach(text);
    rc = self->scan(graph.get(), static_cast<int>(model), options, max_edit, orig_weight, &split);
  }
  return pie_index_answer(h, std::move(graph), rc, py_self, kContent);
}

// Every string the kernel hands over is freed, the ones after a failed conversion too.
PIE_SHARED_METHOD(
    TeraAuto, complete,
    "Completions of an entry: the string itself, then the longer entries that begin\n"
    "with it, at most maxstrings in all, when the string is itself an entry of the\n"
    "index. A prefix that is no entry completes nothing: complete(\"AL\") beside the\n"
    "entry ALPHA gives []; interval(\"AL\") finds every entry that begins with it.") {
  h.answers(kPieStrList);
  const char* string = h.arg_str("string", "An entry of the index to complete");
  int maxstrings = h.opt_int("maxstrings", 10, "Most strings (1-10000)");
  if (h.done()) return nullptr;
  const int n = maxstrings < 2 ? 1 : maxstrings > kMaxCompletions ? kMaxCompletions : maxstrings;
  auto** out = h.attach.alloc_array<char*>(n + 1);
  std::memset(out, 0, sizeof(char*) * static_cast<size_t>(n + 1));
  int count = self->complete(string, n, out);
  if (count > n) count = n;
  PyObject* list = count >= 0 ? PyList_New(count) : nullptr;
  for (int i = 0; i < n; ++i) {
    if (list && i < count) {
      PyObject* item = out[i] ? pie_str(out[i]) : Py_NewRef(py_symbols[0]);
      if (item)
        PyList_SetItem(list, i, item);
      else
        Py_CLEAR(list);
    }
    std::free(out[i]);
  }
  if (count < 0) return h.result(static_cast<PyObject*>(nullptr));
  return list;
}

// Two partial recalls (the query's beginning extended, its end closed, never with aliases) and
// their accepted pairs joined with the first character of `sep` into candidates without infos.
// An empty `sep` joins the parts directly.
PIE_SHARED_METHOD(
    TeraAuto, decompose,
    "Decompose the query into two matching entry strings (compound splitting).\nAttempts "
    "to split the query at different positions and find matches for both parts.\nReturns "
    "combined results with both parts joined by the separator.\nOptions: TRANSPOSE (allow "
    "transpositions), DONT_RESOLVE (faster, indices only)") {
  h.answers(pie_object<TeraResult>());
  const char* query = h.arg_str("query", "Word to split");
  long model = h.opt_enum(&EvalModel_enum, "model", TeraEval::MAXIMUM, "Scoring model");
  int min_value = h.opt_int("min_value", 50, "Minimum quality (0-255)");
  int num_cand = h.opt_int("num_cand", 250, "Maximum number of candidates");
  int max_dist = h.opt_int("max_dist", 100, "Maximum quality distance from the best");
  int min_left = h.opt_int("min_left", 2, "Shortest left part");
  int min_right = h.opt_int("min_right", 3, "Shortest right part");
  int max_edit = h.opt_int("max_edit", 2, "maximum edit distance (0-3) per part");
  const char* sep = h.opt_str("sep", ";", "Separator of the joined parts (its first character)");
  int options = pie_options_arg(h, &RecallOption_enum, false, "RecallOption bits");
  if (h.done()) return nullptr;
  auto result = std::make_unique<TeraResult>(query, min_value, num_cand, max_dist, nullptr);
  const bool resolve = !(options & TeraEval::DONT_RESOLVE);
  const int part_options = options | TeraEval::NO_ALIAS | TeraEval::DONT_RESOLVE;
  const TeraAuto* index = self;
  auto recall_part = [&](TeraResult* part, TeraDecompose::Direction d, int part_model) -> int {
    const int mode = d == TeraDecompose::LEFT ? TeraEval::EXTEND : TeraEval::CLOSE;
    if (index->recall(part, mode, part_model, part_options, max_edit, 0, nullptr, 50) < 0)
      return -1;
    part->dedup_unresolved();
    return resolve ? index->resolve(part) : 0;
  };
  const char joint[2] = {sep[0], '\0'};
  auto merge = [&](const TeraCand& left, const TeraCand& right, int q, TeraResult* into) -> int {
    const std::string joined = std::string(left.shown_string()) + joint + right.shown_string();
    into->add(q, TeraCand::create_null_cand(into->arena.arena.attach(joined.c_str())));
    return 0;
  };
  TeraResult* made =
      TeraDecompose::decompose(result.get(), min_left, min_right, static_cast<int>(model),
                               self->get_tera_map(), recall_part, merge);
  return pie_index_answer(h, std::move(result), made ? 0 : -1, py_self, kContent);
}

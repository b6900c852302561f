// The multi-word record index from Python: `TeraMulti` built from a text file or a list of
// strings, saved and loaded, written back as text, and recalled into a new `TeraResult`; the
// decompose-alias generator `TeraMultiAlias` over a query log; the enumerations of their build
// and recall options.
//
// Infos: a record built from a list carries its position in the list (from 0), unlike the word
// indexes' `from_list` (from 1). The map that `get_tera_map` hands out is a view of the
// single-word index's map and recall results hold the index: `make` and `load` replace both,
// so they move the epoch that the views answer to.

#include <Python.h>

#include <cstdint>
#include <memory>
#include <utility>

#include "interface/plpie/frame/pie_method.h"
#include "interface/plpie/frame/pie_reader.h"
#include "interface/plpie/frame/pie_rows.h"
#include "interface/plpie/types/pie_tera.h"
#include "kernel/ace/ace_attach.h"
#include "kernel/ace/ace_reporter.h"
#include "kernel/tera/index/tera_auto.h"
#include "kernel/tera/index/tera_edit.h"
#include "kernel/tera/multi/tera_multi.h"
#include "kernel/tera/multi/tera_multi_alias.h"
#include "kernel/tera/result/tera_result.h"
#include "kernel/tera/score/tera_eval.h"
#include "kernel/tera/text/tera_map.h"
#include "kernel/tera/text/tera_transform.h"

namespace {

// The values are TeraMulti's own constants, so the Python names follow the kernel when a bit moves
// there. A build option without a row here has no name in MultiBuildOption.
PieEnumMember build_rows[] = {
    {nullptr, "UNIQUIFY", TeraMulti::kUniquify, ""},
    {nullptr, "MAKE_INFO", TeraMulti::kMakeInfo, ""},
    {nullptr, "HAS_PHONETICS", TeraMulti::kHasPhonetics, ""},
    {nullptr, "USE_AUTO", TeraMulti::kUseAuto, ""},
    {nullptr, "REVERSE_INFO", TeraMulti::kReverseInfo, ""},
    {nullptr, "MULTIPLE", TeraMulti::kMultiple, ""},
    {nullptr, "FAST_SINGLE", TeraMulti::kFastSingle, ""},
    {nullptr, "OPTIMIZE_HITS", TeraMulti::kOptimizeHits, ""},
    {nullptr, "MERGE_ENTRIES", TeraMulti::kMergeEntries, ""},
    {nullptr, "HAS_MULTI_SCAN", TeraMulti::kHasMultiScan, ""},
};

// These bits are written as plain numbers, unlike the build options, and recall hands their
// combination to the kernel as one int. They must therefore agree with the bits the kernel tests,
// and a change there has to be repeated here by hand. Every value is a single bit, so options
// combine by OR: EXACT with NO_TEASER is 65536 + 2097152 = 2162688. No row names a bit between 2
// and 16384.
PieEnumMember recall_rows[] = {
    {nullptr, "NO_GLOB", 1, ""},
    {nullptr, "TRANSPOSE", 2, ""},
    {nullptr, "SINGLE_COUNT_INFO", 16384, ""},
    {nullptr, "SINGLE", 32768, ""},
    {nullptr, "EXACT", 65536, ""},
    {nullptr, "COMPLETE", 131072, ""},
    {nullptr, "REEVALUATE", 262144, ""},
    {nullptr, "PHRASE_DETECT", 524288, ""},
    {nullptr, "FULL_REEVAL", 1048576, ""},
    {nullptr, "NO_TEASER", 2097152, ""},
    {nullptr, "DECOMPOSE", 4194304, ""},
};

const PieEnumCount multi_enum_counts[2];

// The epoch of what points into the index: its map's views and its recall results.
constexpr int kContent = 0;

// The lines of a `from_list` call as the build's record reader; the record at position i has
// the info i. The build trims and splits every text it reads in place, so each read hands out
// a copy in the build's arena, never the Python string's own buffer.
class ArrayWordsReader : public WordsReader {
 public:
  // Keeps the pointer and copies nothing, so the array and its strings must outlive the reader. In
  // from_list both live until the call returns. The count must not be negative: the cast to
  // unsigned would turn -1 into 4294967295 and the end checks would no longer hold.
  ArrayWordsReader(const char* const* lines, int count)
      : lines_(lines), count_(static_cast<uint32_t>(count)) {}

  // Sequential read: answers 1 with a record and -1 at the end. Three lines give the ids 0, 1 and
  // 2, then -1, and further calls repeat the -1 because the end leaves position_ where it is.
  int get_line(char** text, uint32_t* id, AceAttach* arena) override {
    // Tested before the array is touched, so an empty list ends on its first read.
    if (position_ >= count_) return -1;
    *text = arena->attach(lines_[position_]);
    // The id is taken before the position moves on, which is what makes the infos count from 0. A
    // caller that does not want the id passes null.
    if (id) *id = position_;
    ++position_;
    return 1;
  }
  // Read at a given position, from which a later sequential read carries on. With ten lines,
  // position 5 gives id 5 and leaves position_ at 6; position 10 gives -1 and leaves position_
  // unchanged.
  int get_line(char** text, uint32_t* id, AceAttach* arena, int64_t position) override {
    // The comparison runs in 64 bits, before any narrowing, so neither a negative position nor one
    // beyond 32 bits can wrap round to a valid index.
    if (position < 0 || position >= count_) return -1;
    *text = arena->attach(lines_[position]);
    if (id) *id = static_cast<uint32_t>(position);
    position_ = static_cast<uint32_t>(position + 1);
    return 1;
  }
  // The position of the next unread line, not of the last one read. It can be handed back to the
  // positioned get_line to read on from the same place.
  int64_t get_pos() override { return position_; }
  // Starts a new pass over the same lines. Ids come from the position, so a second pass gives
  // every record the id it had in the first.
  int rewind() override {
    position_ = 0;
    return 0;
  }

 private:
  // Borrowed from the caller; the reader neither frees nor changes the strings.
  const char* const* lines_;
  uint32_t count_;
  // Index of the next line to read, from 0 up to count_, where count_ means the end.
  uint32_t position_ = 0;
};

// The single-word index's map: the edit index's, else the automaton's; null without either.
const TeraMap* single_map(const TeraMulti* self) {
  // The address of a member inside the edit index, not of a copy. It is valid as long as that edit
  // index is, which is why get_tera_map ties its view to an epoch and why make can recognise the
  // index's own map by comparing pointers.
  if (self->edit()) return &self->edit()->mapConfig;
  return self->automaton() ? self->automaton()->get_tera_map() : nullptr;
}

// Only the first character counts: a separator of ", " gives the comma. Null falls back to a
// space, while an empty text gives its terminating zero.
char first_of(const char* text) {
  return text ? text[0] : ' ';
}

// The frequency limit of a list build: 5 % of the records, unless that is no record at all (a
// list of fewer than 20 lines). The kernel then counts every word as frequent and the index
// finds nothing, so such a list is built without frequent words.
int list_skip_percent(int lines) {
  // Integer division finds the limit: 19 lines give 95 / 100 = 0 and so a limit of 0, 20 lines
  // give 100 / 100 = 1 and so 5.
  return 5 * lines / 100 >= 1 ? 5 : 0;
}

}  // namespace

// Both builders, from_list and make, read their options argument against this enumeration.
PieEnum MultiBuildOption_enum{"MultiBuildOption", "TeraMulti build options (combinable bitmask)",
                              [] { return pie_chain(build_rows); }, nullptr};
PieEnum MultiRecallOption_enum{"MultiRecallOption", "TeraMulti recall options (combinable bitmask)",
                               [] { return pie_chain(recall_rows); }, nullptr};

// ---- TeraMulti

PIE_TYPE(TeraMulti, TeraMulti, PieFlags::kInstances, PieTypeInit)
PIE_REGISTER(TeraMulti);

// The constructor passes on the configuration and reads no records. Those come later through make
// or load, or at once through the static factory and from_list.
PIE_CONSTRUCTOR(TeraMulti,
                "Create a TeraMulti index for multi-word phrase matching.\nStores compressed "
                "records of word sequences and supports both single and multi-word lookups.\nUses "
                "either TeraEdit or TeraAuto internally for single-word indexing.") {
  const TeraMap* config = h.arg_obj<TeraMap>("config", "character map configuration", false);
  const char* separator = h.opt_str("separator", " ", "word separator character");
  const TeraTransform* transform =
      h.opt_obj<TeraTransform>("transform", "optional phonetic transform");
  int use_auto = h.opt_int("use_auto", 0, "use TeraAuto (1) instead of TeraEdit (0)");
  // The pattern of all bodies here: declare every argument first, then ask done(). When it answers
  // true the body must leave with null before it touches the kernel, because the argument values
  // may not be used.
  if (h.done()) return nullptr;
  // Any nonzero number selects the automaton, not just 1.
  return new TeraMulti(config, first_of(separator), transform, use_auto != 0);
}

PIE_DELETE(TeraMulti)

PIE_STATIC_METHOD(TeraMulti, factory, "Load a pre-built TeraMulti index from a binary file.") {
  h.answers(pie_opt_object<TeraMulti>());
  const char* filename = h.arg_str("filename", "path to binary index file");
  if (h.done()) return nullptr;
  return h.wrap(pie_factory<TeraMulti>(filename, "P9TeraMulti"));
}

PIE_METHOD(TeraMulti, get_tera_map, "Get the TeraMap configuration used by this index.") {
  // The view is tied to the Python index and to its content epoch, so it does not outlast the next
  // make or load. The const_cast is there because wrap_view is given a non-const pointer; the map
  // still belongs to the index.
  h.answers(pie_object<TeraMap>());
  if (h.done()) return nullptr;
  return h.wrap_view(const_cast<TeraMap*>(single_map(self)), py_self, kContent);
}

// Converted from a buffer of the call: nothing process-wide is written.
PIE_METHOD(TeraMulti, get_sep, "Get the word separator character used by this index.") {
  h.answers(kPieText);
  if (h.done()) return nullptr;
  // The separator is a single character, so it needs a terminating zero to be passed as text.
  const char sep[2] = {self->separator, '\0'};
  return h.result(sep);
}

PIE_METHOD(TeraMulti, dump, "Dump the index structure to a file for debugging.") {
  const char* filename = h.arg_str("filename", "output file path");
  AceReporter* report = h.opt_obj<AceReporter>("report", "optional reporter for diagnostics");
  if (h.done()) return nullptr;
  // The reporter is passed on as it came, null included, whereas stat puts the null reporter in
  // its place.
  return h.result(static_cast<long long>(self->dump(filename, report)));
}

PIE_METHOD(TeraMulti, load, "Load index data from a binary file.") {
  const char* filename = h.arg_str("filename", "input file path");
  int map = h.opt_int("map", 0, "load mode flags");
  if (h.done()) return nullptr;
  // The epoch moves before the kernel replaces the content, so a load that fails halfway also
  // leaves no usable view of the old map. It moves after done(), so a call with bad arguments does
  // not cost the caller the views already held.
  pie_bump_epoch(reinterpret_cast<PieObject*>(py_self), kContent);
  return h.result(static_cast<long long>(self->load(filename, map, AceReporter::use_default())));
}

PIE_METHOD(TeraMulti, write, "Save the index to a binary file.") {
  const char* filename = h.arg_str("filename", "output file path");
  int infos = h.flag("infos", 0, "Every id of a record, not only its first");
  if (h.done()) return nullptr;
  return h.result(self->write(filename, infos));
}

PIE_METHOD(TeraMulti, words, "Write the single-word dictionary to a Tera file.") {
  const char* filename = h.arg_str("filename", "output file path");
  int infos = h.flag("infos", 0, "The word list's mode bit");
  if (h.done()) return nullptr;
  return h.result(self->words(filename, infos));
}

PIE_METHOD(TeraMulti, stat,
           "Print index statistics including record count, word count, and compression info.") {
  AceReporter* report = h.opt_obj<AceReporter>("report", "optional reporter for output");
  if (h.done()) return nullptr;
  // Without a report from the caller the statistics go to the null reporter, so the kernel gets a
  // reporter object either way.
  return h.result(self->stat(report ? report : AceReporter::null()));
}

PIE_METHOD(TeraMulti, num_records, "Get the number of multi-word records in the index.") {
  // The answer is a count, not a status code, and it is passed as unsigned so that a very large
  // count does not turn negative.
  h.answers(kPieValue);
  if (h.done()) return nullptr;
  return h.result(static_cast<unsigned>(self->num_records()));
}

PIE_METHOD(TeraMulti, get_multiword, "Get the multi-word phrase at the specified index.") {
  h.answers(kPieOptText);
  long idx = h.arg_long("idx", "record index");
  if (h.done()) return nullptr;
  // An index out of range answers None instead of raising, and negative indexes do not count from
  // the end. With three records, 0 to 2 give a phrase, -1 and 3 give None. The test must precede
  // the cast below, which would turn -1 into 4294967295.
  if (idx < 0 || idx >= static_cast<long>(self->num_records()))
    return h.result(static_cast<const char*>(nullptr));
  // The phrase is put together in the arena of this call, so it has to be turned into a Python
  // string before the call ends.
  return h.result(self->get_multiword(static_cast<uint32_t>(idx), &h.attach));
}

// Always over an automaton; the separators are also the secondary ones. A failed build frees
// the index before the call raises.
PIE_STATIC_METHOD(TeraMulti, from_list,
                  "Create a TeraMulti index from a Python list of strings.\nEach string is split "
                  "into words using the separator. Builds compressed multi-word records.\nThe "
                  "string at position i gets the info i (infos count from 0).") {
  h.answers(pie_object<TeraMulti>());
  int n = 0;
  const char** lines = h.arg_str_list("lines", "list of multi-word strings to index", &n);
  const TeraMap* cfg = h.arg_obj<TeraMap>("cfg", "character map configuration", false);
  const char* separators = h.opt_str("separators", " ", "word separator character");
  AceReporter* report = h.opt_obj<AceReporter>("report", "optional reporter for progress");
  PyObject* aliases = pie_aliases_arg(h);
  int options = pie_options_arg(h, &MultiBuildOption_enum, true,
                                "bitmask of MultiBuildOption values", TeraMulti::kMakeInfo);
  if (h.done()) return nullptr;
  // An empty string has no first character to serve as the main separator; separators[0] would be
  // the terminating zero.
  if (!*separators)
    return PyErr_SetString(PyExc_ValueError, "At least one separator must be given."), nullptr;
  std::unique_ptr<PieAliasReader> alias_reader;
  // Reads the aliases only after done() has accepted the arguments. On failure the null return
  // passes the Python error on.
  if (!pie_alias_reader(aliases, &alias_reader)) return nullptr;
  // The reader copies every line as a C string, so a None in the list has to be refused before the
  // build starts.
  if (!pie_no_none(lines, n, "lines")) return nullptr;
  ArrayWordsReader reader(lines, n);
  // Held by a unique_ptr so that the early return below frees a half-built index.
  std::unique_ptr<TeraMulti> index(new TeraMulti());
  index->init(cfg, separators[0], nullptr, true);
  // Read in the order of make's arguments, the fixed numbers are filter 3, refine 400, min_add 4
  // and intervals 60, which differ from make's defaults except for min_add. The two nulls stand
  // where make takes its skip files.
  int rc = index->make_reader(&reader, cfg, separators[0], 3, 400, options, separators, 4, 60,
                              list_skip_percent(n), alias_reader.get(), nullptr, nullptr,
                              report ? report : AceReporter::null());
  // A Python error raised during the build takes precedence over the return code. Wrapping a
  // result while an error is pending would break the rule of the C API that a call either returns
  // a value or sets an error.
  if (PyErr_Occurred()) return nullptr;
  if (rc < 0) index.reset();
  // Hands the ownership to the Python object. After a failed build the pointer released here is
  // null.
  return h.wrap(index.release());
}

PIE_METHOD(TeraMulti, make,
           "Build a TeraMulti index from a text file of multi-word phrases.\nEach line is split "
           "into words and stored as a compressed record with Huffman encoding.\nSupports "
           "single-word and multi-word lookups with edit distance matching.\nOptions: UNIQUIFY "
           "(unique entries only), MAKE_INFO (metadata), USE_AUTO (use automaton), REVERSE_INFO "
           "(reverse lookup), FAST_SINGLE (optimize single words), MERGE_ENTRIES (decomposition "
           "aliases), HAS_MULTI_SCAN (phrase scanner)") {
  const char* filename = h.arg_str("filename", "input text file, one multi-word phrase per line");
  // Optional here, unlike in from_list, where a map must be named.
  const TeraMap* cfg = h.opt_obj<TeraMap>("cfg", "character map, uses default if null");
  const char* separator = h.kw_str("separator", " ", "word separator character");
  int filter = h.kw_int("filter", 4, "filter size for single-word index");
  int refine = h.kw_int("refine", 500, "refine threshold for single-word index");
  const char* secondary = h.kw_str("secondary", nullptr, "additional separators for splitting");
  int min_add = h.kw_int("min_add", 4, "minimum word length for additional separators");
  int intervals = h.kw_int("intervals", 50, "interval size for indexing");
  // Handed on unchanged; the adjustment for short inputs in list_skip_percent belongs to from_list
  // alone.
  int freq_limit = h.kw_int("freq_limit", 5, "frequency limit for word filtering");
  const char* single_alias_file =
      h.kw_str("single_alias_file", nullptr, "alias file for single-word matches");
  const char* skip_file = h.kw_str("skip_file", nullptr, "file with words to skip during indexing");
  const char* skip_export_file =
      h.kw_str("skip_export_file", nullptr, "file to export skipped words to");
  AceReporter* report = h.kw_obj<AceReporter>("report", "optional reporter for progress");
  int options = pie_options_arg(h, &MultiBuildOption_enum, true,
                                "bitmask of MultiBuildOption values", TeraMulti::kMakeInfo);
  if (h.done()) return nullptr;
  // A map argument that is a view of the index's own map stands for "keep the map".
  if (cfg == single_map(self)) cfg = nullptr;
  // Moved after the comparison with the index's own map and before the build, which replaces that
  // map. A build that fails therefore ends the earlier views and results too.
  pie_bump_epoch(reinterpret_cast<PieObject*>(py_self), kContent);
  // Only the first character of the separator is used, while the secondary separators go down as a
  // whole string or as null.
  int rc = self->make(filename, cfg, separator[0], filter, refine, options, secondary, min_add,
                      intervals, freq_limit, single_alias_file, skip_file, skip_export_file,
                      report ? report : AceReporter::null());
  // As in from_list, a pending Python error wins over the return code.
  if (PyErr_Occurred()) return nullptr;
  return h.result(rc);
}

PIE_METHOD(TeraMulti, recall,
           "Search the multi-word index for matching phrases.\nSplits the query into words and "
           "finds matching multi-word records.\nSupports single-word lookups, exact matches, "
           "prefix completion, and phrase detection.\nReturns a TeraResult with ranked "
           "multi-word candidates.\nOptions: SINGLE (single-word only), EXACT (exact matches "
           "only), COMPLETE (prefix completion), PHRASE_DETECT (detect phrases), DECOMPOSE "
           "(compound splitting), NO_TEASER (skip teaser generation)") {
  h.answers(pie_object<TeraResult>());
  const char* query = h.arg_str("query", "multi-word query string");
  long model = h.opt_enum(&EvalModel_enum, "model", TeraEval::SHORT,
                          "scoring model (SHORT=prefer shorter, QUERY=query order, etc.)");
  // These three limits travel inside the TeraResult, not as arguments of the kernel's recall.
  int min_value = h.opt_int("min_value", 150, "minimum quality score (0-255) to accept");
  int num_cand = h.opt_int("num_cand", 100, "maximum number of candidates to return");
  int max_dist = h.opt_int("max_dist", 70, "max quality distance from best candidate");
  int options =
      pie_options_arg(h, &MultiRecallOption_enum, false, "bitmask of MultiRecallOption values");
  if (h.done()) return nullptr;
  // Checked before the result is made, so an unknown model costs no search.
  if (!pie_known_model(h, model)) return nullptr;
  // The unique_ptr owns the result until it is moved into the answer below, whatever code the
  // recall returns.
  auto result = std::make_unique<TeraResult>(query, min_value, num_cand, max_dist, nullptr);
  int rc =
      self->recall(result.get(), options, static_cast<int>(model), nullptr, -1, 3, 100, nullptr);
  // Binds the result to this index and its content epoch: the result refers to the index, so a
  // later make or load must make it stale.
  return pie_index_answer(h, std::move(result), rc, py_self, kContent);
}

// ---- TeraMultiAlias

PIE_TYPE(TeraMultiAlias, TeraMultiAlias, PieFlags::kInstances, PieTypeInit)
PIE_REGISTER(TeraMultiAlias);

// The calls build on each other: initialize first, then process_entry for log lines, then dump,
// which writes the collected aliases to the file named here. With the defaults, no edits are
// allowed and the quality must reach 255, so loosening the match means changing max_edit and
// min_qual together.
PIE_CONSTRUCTOR(TeraMultiAlias,
                "Create a TeraMultiAlias generator for extracting multi-word to single-word "
                "aliases.\nAnalyzes query logs to find phrases that should be aliased to "
                "concatenated forms.\nExample: 'new york' -> 'newyork'") {
  const TeraMap* map = h.arg_obj<TeraMap>("map", "character map configuration", false);
  const char* log_file = h.arg_str("log_file", "query log file to analyze");
  const char* alias_file = h.arg_str("alias_file", "output alias file path");
  int penalty = h.opt_int("penalty", 5, "penalty per separator in alias");
  const char* add_seps = h.opt_str("add_seps", nullptr, "additional separator characters");
  int max_edit = h.opt_int("max_edit", 0, "maximum edit distance for alias matching");
  int min_qual = h.opt_int("min_qual", 255, "minimum quality for alias acceptance");
  if (h.done()) return nullptr;
  return new TeraMultiAlias(map, log_file, alias_file, penalty, add_seps, max_edit, min_qual);
}

PIE_TABLE_DELETE(TeraMultiAlias)

// ---- TeraMultiAlias: the table of its methods, in their order

using TeraMultiAliasCall = PieRowCall<TeraMultiAlias>;

// Methods that merely pass their arguments on are rows instead of hand-written bodies. The args of
// a row must match the parameters of the member function in number, type and order: none for
// initialize, one string for process_entry, one int for dump. The delete row refers to the method
// defined by hand above.
constexpr PieRow<TeraMultiAlias> kTeraMultiAliasRows[] = {
    PIE_HAND_ROW(TeraMultiAlias, delete),
    {.name = "initialize",
     .doc = "Initialize the alias generator by building an automaton from the log file.\nMust be "
            "called before process_entry().",
     .call = pie_member<&TeraMultiAlias::initialize>},
    {.name = "process_entry",
     .doc = "Process a single log entry to extract potential aliases.\nFinds multi-word queries "
            "that match single-word entries.",
     .args = {pie_str("line", "log entry to process")},
     .call = pie_member<&TeraMultiAlias::process_entry>},
    {.name = "dump",
     .doc = "Write all discovered aliases to the alias file.\nOnly includes aliases with "
            "confidence above the threshold.",
     .args = {pie_int("min_conf", "minimum confidence threshold for dumping")},
     .call = pie_member<&TeraMultiAlias::dump>},
};
PIE_ROWS(TeraMultiAlias, kTeraMultiAliasRows);

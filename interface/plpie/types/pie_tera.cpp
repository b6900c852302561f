// The text-search functions of the top module (word-list lines, test files, base64, the
// approximate grep, the scoring-model probe), the enumerations that every `tera` type shares,
// and the two small setting types `TeraTransform` and `TeraRescale`.
//
// What the kernel routines leave unchecked is checked here before they run: a model without
// scoring function, a base64 text the decoder rejects, an output folder that cannot take the
// file, a template that cannot be read, a quality outside the rescale table.

#include "interface/plpie/types/pie_tera.h"

#include <Python.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "interface/plpie/frame/pie_method.h"
#include "interface/plpie/types/pie_types.h"
#include "kernel/tera/measure/tera_grep.h"
#include "kernel/tera/measure/tera_rescale.h"
#include "kernel/tera/score/tera_eval.h"
#include "kernel/tera/store/tera_reader.h"
#include "kernel/tera/store/tera_word_list.h"
#include "kernel/tera/text/tera_base.h"
#include "kernel/tera/text/tera_transform.h"

// ---- enumerations and the split record

namespace {

// The values are single bits, 1 to 16, so members combine with OR: NO_GLOB | TRANSPOSE is 3. The
// rows do not stand in order of value, since NO_ALIAS (4) comes last; a new member needs a bit
// that no other row uses.
PieEnumMember recall_rows[] = {
    {nullptr, "NO_GLOB", 1, "don't consider local alternatives and question marks"},
    {nullptr, "TRANSPOSE", 2, "allow transposition of adjacent characters for cost 1"},
    {nullptr, "DONT_RESOLVE", 8, "don't resolve string representations from the index"},
    {nullptr, "SPLIT_AT_UNMAPPED", 16, "split scan words at unmapped characters"},
    {nullptr, "NO_ALIAS", 4, "don't use alias entries during recall"},
};

// The numbers are the kernel's own mode numbers and run from 0 to 21 without a gap. Renumbering a
// row would make Python code pick another distance mode without any error, because pie_known_mode
// tests only the range and not the name.
PieEnumMember algorithm_rows[] = {
    {nullptr, "EXACT", 0, "exact string comparison"},
    {nullptr, "LEVENSHTEIN", 1, "full levenshtein distance of complete words"},
    {nullptr, "PREFIX", 2, "query is a prefix of an entry"},
    {nullptr, "SUFFIX", 3, "query is a suffix of an entry"},
    {nullptr, "FACTOR", 4, "query is a factor of an entry using levenshtein"},
    {nullptr, "COVER", 5, "query is a cover of an entry using levenshtein"},
    {nullptr, "CLOSE", 6, "query has an entry as closing phrase"},
    {nullptr, "EXTEND", 7, "query is the extension of an entry starting at the left"},
    {nullptr, "POSITION", 8, "counting at correct position"},
    {nullptr, "BIPOS", 9, "monograms at positions plus/minus one"},
    {nullptr, "SEQ", 10, "longest common subsequence mode"},
    {nullptr, "BISEQ", 11, "sequential mode (sequences of inserts cost 1)"},
    {nullptr, "WILDCARD", 12, "like EXACT with multiple inner wildcard tokens"},
    {nullptr, "FRONT", 13, "switching between PREFIX and EXTEND on demand"},
    {nullptr, "BACK", 14, "switching between SUFFIX and CLOSE on demand"},
    {nullptr, "MID", 15, "switching between FACTOR and COVER on demand"},
    {nullptr, "BIGRAMS", 16, "finding partial sequences via bigrams"},
    {nullptr, "SUBSET", 17, "match query in entry with block edit"},
    {nullptr, "SUPERSET", 18, "match entry in query with block edit"},
    // The kernel names mode 19 "BLOCK"; the value is the same.
    {nullptr, "BLOCKEDIT", 19, "SUBSET or SUPERSET depending on shorter string"},
    {nullptr, "SUBWORD", 20, "like BLOCKEDIT, but cost free jumps only at word boundaries"},
    {nullptr, "SCAN", 21, "like FACTOR, but only allow cuts at word separators"},
};

// No members for the kernel's models 3, 5 and 19; plain ints reach them. The kernel names
// model 14 "ERROR".
PieEnumMember model_rows[] = {
    {nullptr, "UNKNOWN", -1, ""},   {nullptr, "QUERY", 0, ""},     {nullptr, "QUERY_RAW", 1, ""},
    {nullptr, "SHORT", 2, ""},      {nullptr, "MEAN", 4, ""},      {nullptr, "LONG", 6, ""},
    {nullptr, "ENTRY", 7, ""},      {nullptr, "ENTRY_RAW", 8, ""}, {nullptr, "UNION", 9, ""},
    {nullptr, "MAXIMUM", 10, ""},   {nullptr, "MINIMUM", 11, ""},  {nullptr, "PRODUCT", 12, ""},
    {nullptr, "GEO", 13, ""},       {nullptr, "ERRORS", 14, ""},   {nullptr, "RAW", 15, ""},
    {nullptr, "REDUNDANT", 16, ""}, {nullptr, "PARTIAL", 17, ""},  {nullptr, "BIAS", 18, ""},
    {nullptr, "VAR", 20, ""},
};

// create_shape copies these values unchanged into TeraRescaleConfig::shape and compares the result
// with TeraRescaleConfig::CUSTOM, so they have to stay equal to the kernel's shape numbers.
PieEnumMember shape_rows[] = {
    {nullptr, "IDENTITY", 0, "identity rescaling"},
    {nullptr, "MANDATORY", 1, "mandatory rescaling"},
    {nullptr, "OPTIONAL", 2, "optional rescaling"},
    {nullptr, "FILTER", 3, "filter rescaling"},
    {nullptr, "NOT", 4, "not rescaling"},
    {nullptr, "CUSTOM", 5, "custom rescaling"},
    {nullptr, "RESCALE", 6, "rescale rescaling"},
};

// The order and kinds of these rows match the arguments that tera_split gives to
// TeraSplitResult_class.create: first the text, then the integer. Change both places together.
PieClassMember split_rows[] = {
    {nullptr, "string", "decoded string", PieClassMember::kString},
    {nullptr, "info", "info value", PieClassMember::kInteger},
};

// One element for each of the four PieEnum objects defined below. The array has no initializer, so
// its elements are set up by their default constructor when the library is loaded.
const PieEnumCount tera_enum_counts[4];
// The comma expression calls enroll() for its effect during static initialization and then yields
// true, which only gives the constant a value. TeraSplitResult_class is defined further down, and
// dynamic initialization follows the order of definition within a file, so that object must stay
// constant-initialized to be usable here.
[[maybe_unused]] const bool split_enrolled = (TeraSplitResult_class.enroll(), true);

}  // namespace

// The rows are chained inside a lambda without captures, so pie_chain runs when the enumeration
// asks for its members and not while the library loads. The other enumerations and the split
// record work the same way.
PieEnum RecallOption_enum{"RecallOption",
                          "Recall options for different tera structures (combinable bitmask)",
                          [] { return pie_chain(recall_rows); }, nullptr};
PieEnum Algorithm_enum{"Algorithm", "Distance algorithm mode (TeraEval::Mode)",
                       [] { return pie_chain(algorithm_rows); }, nullptr};
// UNKNOWN (-1) is a proper member, yet it names no function to score with: tera_eval and
// pie_known_model both refuse it with a ValueError.
PieEnum EvalModel_enum{"EvalModel", "Quality evaluation model (TeraEval::Model)",
                       [] { return pie_chain(model_rows); }, nullptr};
PieEnum RescaleShape_enum{"RescaleShape", "Rescaling shape (RescaleShape)",
                          [] { return pie_chain(shape_rows); }, nullptr};
PieClass TeraSplitResult_class{"TeraSplitResult",
                               "Result of tera_split: .string and .info",
                               [] { return pie_chain(split_rows); },
                               0,
                               nullptr,
                               nullptr,
                               nullptr};

// ---- text functions of the top module

#define TERA_FN(name, doc) PIE_FUNCTION(plpie_component, "plpie", name, doc)

namespace {

// The folder part of `path` ("." without one) takes a new file.
bool folder_writable(const char* path) {
  // Only the folder is examined, not the file itself, so true does not promise that an existing
  // file of that name can be overwritten.
  std::string folder(path);
  size_t slash = folder.rfind('/');
  // Three cases: "a.txt" has no slash and gives ".", "/a.txt" gives "/", and "out/a.txt" gives
  // "out". The middle case needs its own branch because substr(0, 0) would be empty, and access()
  // fails on an empty path.
  folder = slash == std::string::npos ? "." : slash == 0 ? "/" : folder.substr(0, slash);
  // Making a new entry in a folder takes both write and search permission, hence the two bits. A
  // folder that does not exist fails here too.
  return access(folder.c_str(), W_OK | X_OK) == 0;
}

}  // namespace

TERA_FN(tera_real_len,
        "Returns the length of a string that may include local\ncharacter alternatives. If "
        "brackets are unbalanced, returns -1.") {
  const char* string = h.arg_str("string", "String with possible [a|b] alternatives");
  // The bindings here share one order: declare the arguments on the handle, then ask done(), and
  // use the values only after it has returned false. An argument declared after done() would
  // escape that test.
  if (h.done()) return nullptr;
  // Unbalanced brackets are an answer and not an error: the -1 goes back as an ordinary integer,
  // so the Python caller has to compare the result.
  return h.result(tera_real_len(string));
}

TERA_FN(tera_random_file,
        "Generates a random tera file of a given length using the\ntokens in given order with "
        "decreasing probability.") {
  const char* filename = h.arg_str("filename", "File to write");
  int num_entries = h.arg_int("num_entries", "Number of entries");
  int seed = h.opt_int("seed", 1, "Seed of the random generator");
  int min_length = h.opt_int("min_length", 4, "Shortest string");
  // The upper bound is exclusive, so the defaults 4 and 24 stand for lengths from 4 to 23.
  int max_length = h.opt_int("max_length", 24, "Longest string (exclusive)");
  const char* tokens = h.opt_str("tokens", "A-Z0-9\\ -.", "Characters, most frequent first");
  if (h.done()) return nullptr;
  // The test comes before the kernel call, so a bad folder ends in an exception that names the
  // file, and no generating has begun.
  if (!folder_writable(filename))
    return h.add_exception("Cannot write the file '%s'", filename), nullptr;
  // The seed is read as a signed int and converted modulo 2^32, so -1 is a valid seed and becomes
  // 4294967295.
  return h.result(tera_random_file(filename, num_entries, static_cast<unsigned>(seed), min_length,
                                   max_length, tokens));
}

TERA_FN(tera_mix_files, "Generates a random product file from two files.") {
  const char* file1 = h.arg_str("file1", "First word list");
  const char* file2 = h.arg_str("file2", "Second word list");
  const char* fileout = h.arg_str("fileout", "File to write");
  int num_entries = h.arg_int("num_entries", "Number of entries");
  // The default differs from the two other generators, which start from seed 1: here 0 stands for
  // not seeding at all, so a caller who wants to fix the sequence has to pass another number.
  int seed = h.opt_int("seed", 0, "Seed of the random generator (0: not seeded)");
  if (h.done()) return nullptr;
  return h.result(tera_mix_files(file1, file2, fileout, num_entries, static_cast<unsigned>(seed)));
}

TERA_FN(tera_template_file,
        "Generates a random tera file using the statistics in the template file.") {
  const char* template_file = h.arg_str("template_file", "File whose statistics are followed");
  const char* filename = h.arg_str("filename", "File to write");
  int num_entries = h.arg_int("num_entries", "Number of entries");
  int seed = h.opt_int("seed", 1, "Seed of the random generator");
  if (h.done()) return nullptr;
  // The template is tested before the output folder, so when both are unusable the exception names
  // the template.
  if (access(template_file, R_OK) != 0)
    return h.add_exception("Cannot read the template file '%s'", template_file), nullptr;
  if (!folder_writable(filename))
    return h.add_exception("Cannot write the file '%s'", filename), nullptr;
  return h.result(
      tera_template_file(template_file, filename, num_entries, static_cast<unsigned>(seed)));
}

// Every byte is encoded, NUL bytes too, so that what base64_decode answers encodes again.
TERA_FN(base64_encode, "Encodes a string to base64.") {
  // The answer is declared as text, while base64_decode declares bytes: the encoded form is plain
  // ASCII, but decoded data may be no valid UTF-8.
  h.answers(kPieText);
  int64_t n = 0;
  const char* string =
      h.arg_bytes("string", "Bytes to encode (all of them), or a text's UTF-8 bytes", &n);
  if (h.done()) return nullptr;
  // The kernel counts in int. The limit of 1073741823 bytes keeps the cast exact and leaves room
  // for growth: base64 writes 4 characters for 3 bytes, at most 1431655764 here, which still fits
  // an int.
  if (n > INT32_MAX / 2) return PyErr_SetString(PyExc_ValueError, "Text too long"), nullptr;
  // The buffer belongs to the handle's memory, so no return path has to free it.
  char* out = h.attach.alloc_array<char>(tera_b64_encode_length(static_cast<int>(n)));
  int length =
      tera_b64_encode(static_cast<int>(n), reinterpret_cast<const unsigned char*>(string), out);
  // The encoder's count decides where the text ends, and a negative count gives an empty text. The
  // write at index length means that the size from tera_b64_encode_length has to include one place
  // for the NUL.
  out[length < 0 ? 0 : length] = '\0';
  return h.result(out);
}

TERA_FN(base64_decode, "Decodes a base64 string into bytes (all of them, NUL bytes too).") {
  h.answers(kPieBytes);
  const char* string = h.arg_str("string", "Base64 text");
  if (h.done()) return nullptr;
  size_t n = std::strlen(string);
  if (n > INT32_MAX / 2) return PyErr_SetString(PyExc_ValueError, "Text too long"), nullptr;
  // The extra byte keeps the array non-empty even when the decoded length is 0, so the write to
  // out[0] on the next line stays inside it.
  auto* out = h.attach.alloc_array<unsigned char>(tera_b64_decode_length(static_cast<int>(n)) + 1);
  out[0] = 0;
  // The decoder is given no length and depends on the NUL at the end of the string. Its return
  // value is the number of bytes written, or negative when the text is no base64.
  int length = tera_b64_decode(string, out);
  if (length < 0)
    return PyErr_Format(PyExc_ValueError, "Invalid base64 text '%s'", string), nullptr;
  // The explicit length keeps NUL bytes: "AGE=" decodes to the two bytes 00 61, which a
  // NUL-terminated conversion would cut to nothing. Python copies the bytes, so the buffer may go
  // away with the handle.
  return PyBytes_FromStringAndSize(reinterpret_cast<const char*>(out), length);
}

TERA_FN(tera_eval, "Evaluation test for a model.") {
  long model = h.arg_enum(&EvalModel_enum, "model", "Scoring model");
  int query = h.arg_int("query", "Query length");
  int match = h.arg_int("match", "Number of matching characters");
  int entry = h.arg_int("entry", "Entry length");
  if (h.done()) return nullptr;
  // The range is tested on the long, before the cast to int; otherwise a value such as 4294967296
  // could wrap to 0 and pass for QUERY. A number inside the range may still have no function, so
  // both cases end in the same null test.
  TeraEval::ModelFunc f = model >= 0 && model < TeraEval::kNumModels
                              ? TeraEval::get_model_func(int(model), 0)
                              : nullptr;
  if (!f)
    return PyErr_Format(PyExc_ValueError, "Model %ld has no scoring function (0 to 20)", model),
           nullptr;
  // No comparison has a length below 0 or a match longer than the query or the entry.
  const int quality = TeraEval::bounded_quality(f, query, match, entry);
  // A negative quality is the sign that the lengths contradict each other. It becomes a
  // ValueError, so a Python caller never receives a negative number as a score.
  if (quality < 0)
    return PyErr_Format(PyExc_ValueError,
                        "Lengths that do not fit together: match %d of query %d and entry %d "
                        "(query, entry >= 0, match <= both)",
                        match, query, entry),
           nullptr;
  return h.result(quality);
}

TERA_FN(tera_entry,
        "Produces a formatted entry string for tera input files.\nCan be used to format input "
        "for TeraEdit::make, TeraAuto::make, etc.") {
  h.answers(kPieText);
  const char* info = h.arg_str("info", "Entry id as a decimal number");
  const char* string = h.arg_str("string", "Entry string");
  if (h.done()) return nullptr;
  // The line starts out empty and stays so when the string is empty or has 4000 bytes or more: the
  // caller then gets an empty text and no exception.
  char line[4048] = "";
  // The string may take up to 3999 bytes of the 4048, which leaves 49 for the id, the separators
  // and the closing NUL. The limit counts bytes, so text outside ASCII reaches it with fewer
  // characters.
  if (*string && std::strlen(string) < 4000) {
    // Decimal, taken modulo 2^32: "-1" is ffffffff, a text without digits 0.
    auto id = static_cast<uint32_t>(std::strtoll(info, nullptr, 10));
    tera_entry_print(line, sizeof line, id, string);
  }
  // The buffer lies on the stack, so the Python text has to be made from it before this function
  // returns; its address must not be kept.
  return h.result(line);
}

TERA_FN(tera_split,
        "Decomposes a line from a tera file.\nReturns TeraSplitResult with .string and .info "
        "attributes.") {
  h.answers(pie_python("TeraSplitResult"));
  const char* line = h.arg_str("line", "A word-list line");
  // The base changes the value read from the same digits: "10" is 16 with the default base and 10
  // with base 10. The caller has to know how the line was written.
  int base = h.opt_int("base", 16, "Number base for info parsing (10 or 16)");
  if (h.done()) return nullptr;
  // The id starts at 0, so the record holds a defined number even if the scan stores none.
  uint32_t id = 0;
  const char* string = TeraStandardReader::scan(line, &id, base);
  return h.result(TeraSplitResult_class.create(string, static_cast<unsigned>(id)));
}

TERA_FN(tgrep, "Finds all good occurrences of pattern in file.") {
  const char* pattern = h.arg_str("pattern", "Pattern to look for");
  const char* file = h.arg_str("file", "File to search");
  int minimum = h.opt_int("minimum", 2, "Minimum quality threshold");
  int transpose = h.flag("transpose", 2, "Allow character transposition");
  if (h.done()) return nullptr;
  int hits = tgrep(pattern, file, minimum, transpose);
  // C stdio and Python's sys.stdout keep separate buffers. Flushing here brings out what the
  // search has printed before anything the caller prints next; without it, the lines could appear
  // late or out of order.
  std::fflush(stdout);
  return h.result(hits);
}

// ---- TeraTransform: a kernel transform made by the factory, owned by its Python object

PIE_TYPE(TeraTransform, TeraTransform, PieFlags::kInstances, PieTypeNoInit)
PIE_REGISTER(TeraTransform);

PIE_STATIC_METHOD(TeraTransform, factory,
                  "Returns a TeraTransform object with the given description.") {
  // The answer is declared as optional, unlike that of create_shape: a descriptor need not lead to
  // a transform, and callers have to allow for that.
  h.answers(pie_opt_object<TeraTransform>());
  const char* func = h.arg_str("func", "Transform function descriptor");
  const char* encoding = h.opt_str("encoding", nullptr, "Character encoding (default: utf-8)");
  if (h.done()) return nullptr;
  // The wrapper takes over the kernel object, so nothing here may delete it or keep the pointer
  // for later use.
  return h.wrap(TeraTransform::factory(func, encoding));
}

PIE_DELETE(TeraTransform)

PIE_METHOD(TeraTransform, code, "Transforms a string into another string.") {
  h.answers(kPieText);
  const char* string = h.arg_str("string", "Input string to transform");
  if (h.done()) return nullptr;
  // The handle's memory is passed along for the transformed text, so the method frees nothing, and
  // the Python text has to be made while the handle still exists.
  return h.result(self->code(string, &h.attach));
}

PIE_METHOD(TeraTransform, eval,
           "Transforms a string into an integer.\nTransform must produce a number to work "
           "properly.") {
  const char* string = h.arg_str("string", "Input string to transform");
  if (h.done()) return nullptr;
  // The transform may run a Python callable, so the error state is looked at right after the call
  // and before an integer is built. Returning a value while an exception is set would make Python
  // raise a SystemError instead of the callable's own error.
  int value = self->eval(string);
  // A Python transform's own error says more than the error code.
  if (PyErr_Occurred()) return nullptr;
  return h.result(value);
}

// A class method, since the path belongs to the kernel's transforms as a whole and not to one
// object.
PIE_CLASS_METHOD(TeraTransform, set_resource_path, "Publishes the resources path.") {
  const char* path = h.arg_str("path", "Path to resource directory");
  if (h.done()) return nullptr;
  TeraTransform::set_resource_path(path);  // the kernel keeps its own copy
  return h.result(0);
}

// ---- TeraRescale: a quality table of 256 confidences, owned by its Python object

PIE_TYPE(TeraRescale, TeraRescale, PieFlags::kNoInstances, PieTypeNoInit)
PIE_REGISTER(TeraRescale);

PIE_STATIC_METHOD(TeraRescale, create_shape,
                  "Creates a new object for rescaling qualities to confidences.") {
  h.answers(pie_object<TeraRescale>());
  long shape = h.arg_enum(&RescaleShape_enum, "shape", "Shape of the rescaling");
  int threshold = h.opt_int("threshold", 190, "Quality threshold (0-255)");
  int penalty = h.opt_int("penalty", 0, "Penalty of the shape");
  const char* custom = h.opt_str("custom", nullptr, "Custom rescaling function string");
  int keep_perfect = h.flag("keep_perfect", 0, "Keep perfect quality value (255) unchanged");
  if (h.done()) return nullptr;
  TeraRescaleConfig config;
  // A shape that does not fit an int becomes -1, which is no member of RescaleShape. A bare cast
  // could turn 4294967296 into 0 and quietly build an identity rescale.
  config.shape = shape < INT32_MIN || shape > INT32_MAX ? -1 : static_cast<int>(shape);
  config.penalty = penalty;
  config.threshold = threshold;
  // Whatever non-zero number the flag holds is reduced to 1, so the config carries only 0 or 1.
  config.keep_perfect = keep_perfect ? 1 : 0;
  // Fewer than 256 numbers leave no table: the kernel then makes no custom rescale.
  if (config.shape == TeraRescaleConfig::CUSTOM && custom) config.parse_custom_shape(custom);
  // The config is a local that the kernel reads during this call; the finished table then belongs
  // to the Python object.
  return h.wrap(TeraRescale::create_rescale(config, 1));
}

PIE_DELETE(TeraRescale)

PIE_METHOD(TeraRescale, rescale,
           "Calculates the confidence for the given quality.\nA negative confidence means that "
           "the quality is filtered.") {
  h.answers(kPieValue);
  int quality = h.arg_int("quality", "Quality value (0-255)");
  if (h.done()) return nullptr;
  // The table has one entry for each quality from 0 to 255, and the lookup below does no check of
  // its own, so -1 or 256 would read outside it.
  if (quality < 0 || quality > 255)
    return PyErr_Format(PyExc_ValueError, "Quality %d out of range (0-255)", quality), nullptr;
  // Negative entries are passed on as they are, because they mean that the quality is filtered and
  // not that the call failed.
  return h.result(self->table[quality]);
}

PIE_METHOD(TeraRescale, check_monotonicity, "Checks the rescale for monotonicity.") {
  if (h.done()) return nullptr;
  // The kernel's verdict goes back unchanged; a table that fails the check raises no exception.
  return h.result(self->check_monotonicity());
}

// ---- the submodule's contents, in their fixed order

bool pie_fill_tera(PyObject* tera) {
  // Each row pairs a type's init function with its documentation text, and pie_add_types receives
  // them in this order. A new type of the submodule needs a row here to be added with the others.
  const std::initializer_list<PieTypeRow> types = {
      {&pie_init_TeraMapConfig,
       "Builder of a character map: a character set, tokens and mapping rules, compiled into a "
       "TeraMap."},
      {&pie_init_TeraMap,
       "A compiled character map: turns text into tokens for every text-search structure."},
      {&pie_init_TeraTransform,
       "A string transform made by name (TeraTransform.factory): a built-in kind, a chain "
       "'A<B' or a Python callable."},
      {&pie_init_TeraRescale,
       "A table of 256 confidences, one per quality, built by TeraRescale.create_shape."},
      {&pie_init_TeraWord,
       "One query word compiled through a TeraMap for the single-word measures."},
      {&pie_init_TeraWords,
       "Several query words compiled through one TeraMap for the phrase measures."},
      {&pie_init_TeraIndex,
       "A string table: ids counted from 0 to strings, from a text file or a list."},
      {&pie_init_TeraEdit,
       "The error-tolerant edit-distance word index: built, saved, loaded and recalled into a "
       "TeraResult."},
      {&pie_init_TeraResult,
       "The result of a word-index lookup: quality groups of candidates, walked through views."},
      {&pie_init_TeraCandGroup,
       "A view of one quality group of a TeraResult (valid while the result keeps it)."},
      {&pie_init_TeraCand,
       "A view of one candidate of a TeraResult (valid while the result keeps it)."},
      {&pie_init_TeraScanEdge,
       "A view of one edge of a TeraScanGraph: its target node, its query part and its result."},
      {&pie_init_TeraScanNode, "A view of one node of a TeraScanGraph: the edges that leave it."},
      {&pie_init_TeraScanGraph,
       "A scan graph: the word gaps of a text as nodes, its parts looked up as edges."},
      {&pie_init_TeraAuto,
       "The automaton word index: exact, prefix, approximate and completion lookups, compound "
       "splitting and scans of a text."},
      {&pie_init_TeraMulti,
       "The multi-word record index: records of several words recalled as a whole."},
      {&pie_init_TeraMultiAlias,
       "The decompose-alias generator: word spans of a query log that spell one word."},
  };
  // The types go in first, then the result records, then the enumerations. The first failure ends
  // the function with false and leaves in the module what was added before it, so the caller has
  // to give up the whole submodule.
  if (!pie_add_types(tera, types)) return false;
  for (PieClass* c :
       {&TeraSplitResult_class, &LocalizeMapResult_class, &LocalizeResult_class,
        &WordMatchResult_class, &SequenceResult_class, &PhraseMatch_class, &WordsResult_class})
    if (c->alive(tera) < 0) return false;
  // The || fixes the order: alive() has to succeed before e->cls is read and published under the
  // enumeration's name. PyModule_AddObjectRef takes its own reference, so the PieEnum keeps the
  // one it holds.
  for (PieEnum* e :
       {&RecallOption_enum, &Algorithm_enum, &EvalModel_enum, &WordOption_enum, &RescaleShape_enum,
        &EditBuildOption_enum, &EditRecallOption_enum, &AutoBuildOption_enum, &ScanGraphOption_enum,
        &MultiBuildOption_enum, &MultiRecallOption_enum})
    if (e->alive("plpie.tera") < 0 || PyModule_AddObjectRef(tera, e->name, e->cls) < 0)
      return false;
  // Reached only when each type, record and enumeration has been added.
  return true;
}

// ---- what the word-index types share

int pie_options_arg(PieHandle& h, PieEnumTag tag, bool keyword, const char* desc, long def) {
  // The same argument can be keyword-only or also positional, depending on the method that asks.
  // Both ways use the name "options" and the same default, so the callers differ only in this
  // flag.
  long value =
      keyword ? h.kw_enum(tag, "options", def, desc) : h.opt_enum(tag, "options", def, desc);
  // A value too wide for an int is recorded as an error of the argument just read, at h.pos - 1.
  // An error noted earlier is kept, so the first bad argument is the one reported, and help mode
  // checks nothing because no real values were passed.
  if (!h.help_mode() && h.error_pos < 0 && !pie_fits_int(value)) h.error_pos = h.pos - 1;
  // For a value that failed the test the cast loses bits: 4294967296 becomes 0, the same as no
  // options. The caller must therefore ask done() before it uses the result.
  return static_cast<int>(value);
}

PyObject* pie_aliases_arg(PieHandle& h) {
  // The default is the very object that pie_alias_reader compares by identity to recognize a call
  // without aliases. With another default, such a call would fail there with a TypeError.
  return h.kw_pyobj("aliases", py_symbols[0], "List of alias items (to, alias, penalty)");
}

bool pie_alias_reader(PyObject* aliases, std::unique_ptr<PieAliasReader>* reader) {
  // Without aliases the function succeeds and leaves *reader untouched, so true does not mean that
  // a reader exists: the caller has to test the pointer.
  if (!aliases || aliases == py_symbols[0]) return true;
  // Lists and their subclasses pass, but a tuple or another sequence does not. The items are not
  // looked at here.
  if (!PyList_Check(aliases)) {
    PyErr_SetString(PyExc_TypeError, "Argument 'aliases' must be a list of alias items");
    return false;
  }
  // The unique_ptr owns the new reader and deletes one it held before. An empty list gets a reader
  // too, unlike a call without aliases.
  reader->reset(new PieAliasReader(aliases));
  return true;
}

bool pie_known_mode(const PieHandle& h, long mode) {
  // The mode is compared as a long, so the caller can narrow it to int after true without loss.
  // False comes with a ValueError already set, and the caller only has to return its failure
  // value.
  if (mode >= 0 && mode < TeraEval::kNumModes) return true;
  PyErr_Format(PyExc_ValueError, "%s: unknown mode %ld", h.name, mode);
  return false;
}

bool pie_known_model(const PieHandle& h, long model) {
  // The same test as in tera_eval: the range comes first, so get_model_func is not asked about a
  // number outside it, and a model inside the range without a function is refused as well.
  if (model >= 0 && model < TeraEval::kNumModels && TeraEval::get_model_func(int(model), 0))
    return true;
  // The message starts with the name held by the handle, so one shared check still tells the user
  // which call refused the model.
  PyErr_Format(PyExc_ValueError, "%s: unknown model %ld", h.name, model);
  return false;
}

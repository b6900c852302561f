// Word and phrase measures from Python: `TeraWord` is one query word compiled through a
// character map for the kernel's single-word measures, `TeraWords` several words compiled
// together for the phrase measures. The kernel objects keep a pointer to their map, so each
// Python object holds its map's Python object and answers to its liveness: a map deleted
// early makes the word "Invalid", never a reader of freed memory.

#include <Python.h>

#include "interface/plpie/frame/pie_method.h"
#include "interface/plpie/frame/pie_reader.h"
#include "interface/plpie/types/pie_tera.h"
#include "kernel/tera/measure/tera_word.h"
#include "kernel/tera/measure/tera_word_result.h"
#include "kernel/tera/measure/tera_words.h"
#include "kernel/tera/score/tera_eval.h"
#include "kernel/tera/text/tera_map.h"

namespace {

PieEnumMember word_option_rows[] = {
    {nullptr, "NO_GLOB", 1, "don't consider local alternatives and question marks"},
    {nullptr, "TRANSPOSE", 2, "allow transposition for cost 1"},
    {nullptr, "MATCH_LAST", 32, "take the last possible best match for localization"},
    {nullptr, "LONGEST", 64, "show longest path instead of shortest in localize()"},
    {nullptr, "SHORTTAB", 128, "display a longer match string in sequence()"},
    {nullptr, "TABLEAU", 256, "display an even longer match string in sequence()"},
    {nullptr, "INCL_UNMAP", 512,
     "unmapped characters go into match, else they go to prefix and suffix"},
    {nullptr, "EDIT_SEQ", 1024, "control the return of localize to create the edit sequence"},
    {nullptr, "DECOMPOSE", 2048, "control the return of decomposition parts, pre-, in-, suffix"},
    {nullptr, "INSERT_PREFIX", 4096, "allow prefixes in TeraWord (leven)"},
    {nullptr, "INSERT_SUFFIX", 8192, "allow suffixes in TeraWord (leven)"},
    {nullptr, "DELETE_PREFIX", 16384, "allow prefixes in input string (localize, factor)"},
    {nullptr, "DELETE_SUFFIX", 32768, "allow suffixes in input string (localize, factor)"},
    {nullptr, "APPEND_MATCH", 65536,
     "marking functions for subword and subset add matched positions"},
};
const PieEnumCount word_option_count;

using K = PieClassMember;
PieClassMember localize_rows[] = {
    {nullptr, "norm_quality", "normalized quality (0-255)", K::kInteger},
    {nullptr, "raw_value", "raw match value", K::kInteger},
    {nullptr, "reason_flags", "reason flags", K::kInteger},
    {nullptr, "insert_prefix", "insert prefix length", K::kInteger},
    {nullptr, "insert_suffix", "insert suffix index", K::kInteger},
    {nullptr, "delete_prefix", "delete prefix length", K::kInteger},
    {nullptr, "delete_suffix", "delete suffix index", K::kInteger},
    {nullptr, "edit_seq", "edit sequence", K::kString},
    {nullptr, "input_prefix", "input prefix string", K::kString},
    {nullptr, "input_match", "input match string", K::kString},
    {nullptr, "input_suffix", "input suffix string", K::kString},
};
PieClassMember word_match_rows[] = {
    {nullptr, "from_pos", "start position", K::kInteger},
    {nullptr, "to_pos", "end position", K::kInteger},
    {nullptr, "match", "match value", K::kInteger},
    {nullptr, "quality", "quality (0-255)", K::kInteger},
    {nullptr, "edit", "edit sequence", K::kString},
    {nullptr, "prefix", "prefix string", K::kString},
    {nullptr, "infix", "infix string", K::kString},
    {nullptr, "suffix", "suffix string", K::kString},
};
PieClassMember sequence_rows[] = {
    {nullptr, "match", "match value", K::kInteger},
    {nullptr, "edit", "edit sequence", K::kString},
};
PieClassMember phrase_rows[] = {
    {nullptr, "word", "input word", K::kString},
    {nullptr, "mate", "index of matched compiled word (-1 if unmatched)", K::kInteger},
    {nullptr, "match", "match quality", K::kInteger},
};
PieClassMember words_rows[] = {
    {nullptr, "opt_value", "best match value", K::kInteger},
    {nullptr, "opt_index", "index of best match", K::kInteger},
    {nullptr, "values", "list of per-word match values", K::kObject},
};
[[maybe_unused]] const bool word_records_enrolled =
    (LocalizeResult_class.enroll(), WordMatchResult_class.enroll(), SequenceResult_class.enroll(),
     PhraseMatch_class.enroll(), WordsResult_class.enroll(), true);

// The scoring function of a model number; null (the raw value) outside 0..20.
TeraEval::ModelFunc model_func(long model) {
  return model >= 0 && model < TeraEval::kNumModels ? TeraEval::get_model_func(int(model), 0)
                                                    : nullptr;
}

// The `options` argument: WordOption bits, a member or a plain int within the C int range.
int options_arg(PieHandle& h) {
  long value = h.opt_enum(&WordOption_enum, "options", 0, "WordOption bits");
  if (!h.help_mode() && h.error_pos < 0 && !pie_fits_int(value)) h.error_pos = h.pos - 1;
  return static_cast<int>(value);
}

}  // namespace

PieEnum WordOption_enum{"WordOption", "TeraWord comparison options (combinable bitmask)",
                        [] { return pie_chain(word_option_rows); }, nullptr};
PieClass LocalizeResult_class{"LocalizeResult",
                              "Result of TeraWord.localize",
                              [] { return pie_chain(localize_rows); },
                              0,
                              nullptr,
                              nullptr,
                              nullptr};
PieClass WordMatchResult_class{"WordMatchResult",
                               "Result of TeraWord.subword_mark",
                               [] { return pie_chain(word_match_rows); },
                               0,
                               nullptr,
                               nullptr,
                               nullptr};
PieClass SequenceResult_class{"SequenceResult",
                              "Result of TeraWord.sequence",
                              [] { return pie_chain(sequence_rows); },
                              0,
                              nullptr,
                              nullptr,
                              nullptr};
PieClass PhraseMatch_class{"PhraseMatch",
                           "Single word result from TeraWords.phrase",
                           [] { return pie_chain(phrase_rows); },
                           0,
                           nullptr,
                           nullptr,
                           nullptr};
PieClass WordsResult_class{"WordsResult",
                           "Result of TeraWords.leven/lcs/count",
                           [] { return pie_chain(words_rows); },
                           0,
                           nullptr,
                           nullptr,
                           nullptr};

// ---- TeraWord

PIE_TYPE(TeraWord, TeraWord, PieFlags::kInstances, PieTypeInit)
PIE_REGISTER(TeraWord);

PIE_CONSTRUCTOR(TeraWord, "Creates a compiled word for fast fuzzy matching.") {
  const char* query = h.arg_str("query", "The word");
  const TeraMap* map = h.arg_obj<TeraMap>("map", "Character map (held by the word)", false);
  if (h.done()) return nullptr;
  h.owner = h.last_object;
  return new TeraWord(query, map, false);
}

PIE_DELETE(TeraWord)

PIE_METHOD(TeraWord, length, "Returns the token length of the compiled word.") {
  if (h.done()) return nullptr;
  return h.result(self->length());
}

// The measures with a model, one row each: the kernel measure and its docstring.
#define PIE_WORD_MEASURE(method, doc)                                              \
  PIE_METHOD(TeraWord, method, doc) {                                              \
    const char* string = h.arg_str("string", "Text to compare with");              \
    long model = h.opt_enum(&EvalModel_enum, "model", TeraEval::MAXIMUM, "Model"); \
    int options = options_arg(h);                                                  \
    if (h.done()) return nullptr;                                                  \
    return h.result(self->method(string, model_func(model), options));             \
  }
PIE_WORD_MEASURE(leven,
                 "Levenshtein distance comparison.\nOptions: NO_GLOB, TRANSPOSE, INSERT_PREFIX, "
                 "INSERT_SUFFIX,\nDELETE_PREFIX, DELETE_SUFFIX (see WordOption).")
PIE_WORD_MEASURE(subset, "Subset comparison.\nOptions: NO_GLOB, TRANSPOSE (see WordOption).")
PIE_WORD_MEASURE(subword, "Subword comparison.\nOptions: NO_GLOB, TRANSPOSE (see WordOption).")
PIE_WORD_MEASURE(superset, "Superset comparison.\nOptions: NO_GLOB, TRANSPOSE (see WordOption).")
PIE_WORD_MEASURE(lcs,
                 "Longest common subsequence comparison.\nOptions: NO_GLOB, TRANSPOSE (see "
                 "WordOption).")
PIE_WORD_MEASURE(count,
                 "Positional counting comparison.\nOptions: NO_GLOB, TRANSPOSE (see WordOption).")
PIE_WORD_MEASURE(blockedit,
                 "Block edit distance comparison.\nOptions: NO_GLOB, TRANSPOSE (see WordOption).")
PIE_WORD_MEASURE(bigrams, "Bigram comparison.\nOptions: NO_GLOB, TRANSPOSE (see WordOption).")
#undef PIE_WORD_MEASURE

// The mark strings, one row each.
#define PIE_WORD_MARK(method, doc)                                    \
  PIE_METHOD(TeraWord, method, doc) {                                 \
    h.answers(kPieText);                                              \
    const char* string = h.arg_str("string", "Text to compare with"); \
    int options = options_arg(h);                                     \
    if (h.done()) return nullptr;                                     \
    return h.result(self->method(string, options, &h.attach));        \
  }
PIE_WORD_MARK(subset_mark,
              "Subset comparison with mark output.\nOptions: NO_GLOB, TRANSPOSE (see WordOption).")
PIE_WORD_MARK(leven_mark,
              "Levenshtein comparison with mark output.\nOptions: NO_GLOB, TRANSPOSE (see "
              "WordOption).")
PIE_WORD_MARK(lcs_mark,
              "LCS comparison with mark output.\nOptions: NO_GLOB, TRANSPOSE (see WordOption).")
PIE_WORD_MARK(count_mark,
              "Count comparison with mark output.\nOptions: NO_GLOB, TRANSPOSE (see WordOption).")
#undef PIE_WORD_MARK

PIE_METHOD(TeraWord, localize,
           "Localizes TeraWord in text using Levenshtein method.\nReturns LocalizeResult with "
           ".norm_quality, .raw_value, .reason_flags,\n.insert_prefix, .insert_suffix, "
           ".delete_prefix, .delete_suffix,\n.edit_seq, .input_prefix, .input_match, "
           ".input_suffix.\nOptions: NO_GLOB, TRANSPOSE, EDIT_SEQ, DECOMPOSE, INSERT_PREFIX,\n"
           "INSERT_SUFFIX, DELETE_PREFIX, DELETE_SUFFIX, LONGEST, MATCH_LAST,\nINCL_UNMAP (see "
           "WordOption).") {
  h.answers(pie_python("LocalizeResult | None"));
  const char* text = h.arg_str("text", "Text to look in");
  int options = options_arg(h);
  if (h.done()) return nullptr;
  TeraWordResult r;
  if (self->localize(text, options, &r) < 0) return h.result(Py_NewRef(py_symbols[0]));
  return h.result(LocalizeResult_class.create(
      r.norm_quality, r.raw_value, r.reason_flags, r.insert_prefix, r.insert_suffix,
      r.delete_prefix, r.delete_suffix, r.edit_seq, r.input_prefix, r.input_match, r.input_suffix));
}

PIE_METHOD(TeraWord, subword_mark,
           "Localizes TeraWord in text using subword matching.\nReturns WordMatchResult with "
           ".from_pos, .to_pos, .match, .quality,\n.edit, .prefix, .infix, .suffix.\nOptions: "
           "NO_GLOB, TRANSPOSE, EDIT_SEQ, DECOMPOSE (see WordOption).") {
  h.answers(pie_python("WordMatchResult | None"));
  const char* text = h.arg_str("text", "Text to look in");
  int options = options_arg(h);
  if (h.done()) return nullptr;
  int length = self->length();
  if (length < 1)
    return h.add_exception("TeraWord::wordMatch does not work with empty token string"), nullptr;
  int from = 0, to = 0;
  const char* edit = nullptr;
  bool want_edit = (options & TeraWordOption::EDIT_SEQ) != 0;
  int match = self->wordMatch(text, &from, &to, options, want_edit ? &edit : nullptr, &h.attach);
  if (match < 0) return h.result(Py_NewRef(py_symbols[0]));
  char* prefix = nullptr;
  char* infix = nullptr;
  char* suffix = nullptr;
  if (options & TeraWordOption::DECOMPOSE)
    self->cut(text, from, to, options, &h.attach, &prefix, &infix, &suffix);
  return h.result(WordMatchResult_class.create(from, to, match, match * 255 / length,
                                               edit ? edit : "", prefix, infix, suffix));
}

PIE_METHOD(TeraWord, sequence,
           "Levenshtein comparison producing an edit sequence.\nReturns SequenceResult with "
           ".match and .edit.\nOptions: NO_GLOB, TRANSPOSE, INSERT_PREFIX, INSERT_SUFFIX,\n"
           "LONGEST, SHORTTAB, TABLEAU (see WordOption).") {
  h.answers(pie_python("SequenceResult | None"));
  const char* word = h.arg_str("word", "Text to compare with");
  long model = h.opt_enum(&EvalModel_enum, "model", TeraEval::MAXIMUM, "Model");
  int options = options_arg(h);
  if (h.done()) return nullptr;
  char* edit = nullptr;
  int match = self->sequence(word, model_func(model), options, &edit, &h.attach);
  if (match < 0) return h.result(Py_NewRef(py_symbols[0]));
  return h.result(SequenceResult_class.create(match, edit ? edit : ""));
}

PIE_STATIC_METHOD(TeraWord, measure_speed,
                  "Measures and returns the speed of word matching operations.") {
  if (h.done()) return nullptr;
  return h.result(TeraWord::measure_speed());
}

// ---- TeraWords

PIE_TYPE(TeraWords, TeraWords, PieFlags::kInstances, PieTypeInit)
PIE_REGISTER(TeraWords);

PIE_CONSTRUCTOR(TeraWords, "Creates a collection of compiled words for batch fuzzy matching.") {
  int n = 0;
  const char** queries = h.arg_str_list("queries", "The words", &n);
  const TeraMap* map = h.arg_obj<TeraMap>("map", "Character map (held by the phrase)", false);
  int no_glob = h.flag("no_glob", 0, "Don't consider local alternatives");
  if (h.done()) return nullptr;
  if (!pie_no_none(queries, n, "queries")) return nullptr;
  h.owner = h.last_object;
  return new TeraWords(n, queries, map, no_glob != 0);
}

PIE_DELETE(TeraWords)

PIE_METHOD(TeraWords, num_words, "Returns the number of compiled words.") {
  if (h.done()) return nullptr;
  return h.result(self->num_words());
}

PIE_METHOD(TeraWords, phrase,
           "Compares words against compiled TeraWords using bipartite matching.\nReturns a list "
           "of PhraseMatch with .word, .mate, .match.\nOptions: NO_GLOB, TRANSPOSE (see "
           "WordOption).") {
  h.answers(pie_python("list[PhraseMatch]"));
  int n = 0;
  const char** words = h.arg_str_list("words", "Words to assign", &n);
  long model = h.opt_enum(&EvalModel_enum, "model", TeraEval::UNION, "Model");
  int options = options_arg(h);
  if (h.done()) return nullptr;
  if (!pie_no_none(words, n, "words")) return nullptr;
  // The assignment's costs come from the model's function: without one there is no phrase.
  if (!model_func(model))
    return PyErr_Format(PyExc_ValueError, "Model %ld has no scoring function (0 to 20)", model),
           nullptr;
  PyObject* list = PyList_New(n);
  if (!list || n == 0) return list;
  int* mates = h.attach.calloc_array<int>(n);
  int* values = h.attach.calloc_array<int>(n);
  self->phrase(n, words, static_cast<int>(model), 0, options, mates, values);
  for (int i = 0; i < n; ++i) {
    PyObject* item = PhraseMatch_class.create(words[i], mates[i], values[i]);
    if (!item) return Py_DECREF(list), h.result(static_cast<PyObject*>(nullptr));
    PyList_SetItem(list, i, item);
  }
  return list;
}

namespace {

// leven, lcs and count: every word's value, the best and the first word that reaches it.
template <class Measure>
PyObject* words_result(PieHandle& h, const TeraWords* self, long model, Measure measure) {
  int k = self->num_words();
  int* values = h.attach.calloc_array<int>(k > 0 ? k : 1);
  int best = measure(model_func(model), values);
  int index = -1;
  for (int i = 0; i < k && index < 0; ++i)
    if (values[i] == best) index = i;
  if (best < 0) index = -1;
  PyObject* list = h.result_list(k, values);
  if (!list) return nullptr;
  return h.result(WordsResult_class.create(best, index, list));
}

}  // namespace

#define PIE_WORDS_MEASURE(method, doc)                                             \
  PIE_METHOD(TeraWords, method, doc) {                                             \
    h.answers(pie_python("WordsResult"));                                          \
    const char* compare = h.arg_str("compare", "Text to compare with every word"); \
    long model = h.opt_enum(&EvalModel_enum, "model", TeraEval::MAXIMUM, "Model"); \
    int options = options_arg(h);                                                  \
    if (h.done()) return nullptr;                                                  \
    return words_result(h, self, model, [&](TeraEval::ModelFunc f, int* values) {  \
      return self->method(compare, f, options, values, 1);                         \
    });                                                                            \
  }
PIE_WORDS_MEASURE(leven,
                  "Compares a string against all compiled words using Levenshtein.\nReturns "
                  "WordsResult with .opt_value, .opt_index, and .values list.\nOptions: NO_GLOB, "
                  "TRANSPOSE, INSERT_PREFIX, INSERT_SUFFIX,\nDELETE_PREFIX, DELETE_SUFFIX (see "
                  "WordOption).")
PIE_WORDS_MEASURE(lcs,
                  "Compares a string against all compiled words using LCS.\nReturns WordsResult "
                  "with .opt_value, .opt_index, and .values list.\nOptions: NO_GLOB, TRANSPOSE "
                  "(see WordOption).")
PIE_WORDS_MEASURE(count,
                  "Compares a string against all compiled words using positional counting.\n"
                  "Returns WordsResult with .opt_value, .opt_index, and .values list.\nOptions: "
                  "NO_GLOB, TRANSPOSE (see WordOption).")
#undef PIE_WORDS_MEASURE

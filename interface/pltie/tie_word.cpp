// The module `tie_word`: one word compiled over a character map (`TeraWord`) and compared with
// strings by the word measures, two plain strings compared over a map (`TeraMap::cmp`,
// `TeraMap::mcmp`), and a list of words compiled together (`TeraWords`) against which a string
// is measured word by word or whose words a phrase is matched to one to one, as rows of thin
// commands over the kernel (tie_table.h).
//
// Lifetimes. A compiled word or word list reads its map at every comparison: it keeps it
// (tie_map_keep: a share of the script's map, a copy of one lent by an index), so `~TeraMap`, or
// the lending index's destructor, before `~TeraWord` leaves the word its map. Lists of the
// measures (per-word values, phrase mates) are sized to the word list and the phrase, whatever
// their length.

#include <tcl.h>

#include <memory>
#include <utility>
#include <vector>

#include "interface/pltie/tie_map.h"
#include "interface/pltie/tie_table.h"
#include "kernel/ace/ace_attach.h"
#include "kernel/ace/ace_exception.h"
#include "kernel/tera/measure/tera_word.h"
#include "kernel/tera/measure/tera_word_option.h"
#include "kernel/tera/measure/tera_word_result.h"
#include "kernel/tera/measure/tera_words.h"
#include "kernel/tera/score/tera_eval.h"
#include "support/tie/tie_convert.h"
#include "support/tie/tie_module.h"
#include "support/tie/tie_registry.h"

TIE_TYPE_NAME(TeraWord, 8);
TIE_TYPE_NAME(TeraWords, 9);

TIE_MODULE(tie_word_module, tie_word);

namespace {

constexpr int kOpt = TieHandle::kOptionValue;
constexpr int kRequired = TieHandle::kRequired;

// A word or word list of the script: what keeps its map is made before it and goes after it.
class TieWord : private TieMapKeeper, public TeraWord {
 public:
  TieWord(const char* text, std::shared_ptr<const TeraMap> share)
      : TieMapKeeper{std::move(share)}, TeraWord(text, TieMapKeeper::map.get(), false) {}
};
class TieWords : private TieMapKeeper, public TeraWords {
 public:
  TieWords(int n, const char* const* strings, std::shared_ptr<const TeraMap> share, bool no_glob)
      : TieMapKeeper{std::move(share)}, TeraWords(n, strings, TieMapKeeper::map.get(), no_glob) {}
};

// Bit numbers of the word option flags (TeraWordOption).
enum WordBit {
  kNoGlob = 0,
  kTranspose = 1,
  kLast = 5,
  kLongest = 6,
  kShorttab = 7,
  kTableau = 8,
  kInclUnmap = 9,
  kEdit = 10,
  kDecompose = 11,
  kInsertPrefix = 12,
  kInsertSuffix = 13,
  kDeletePrefix = 14,
  kDeleteSuffix = 15,
};

// The model function of a `-model` value (null: the option absent, MAXIMUM); the frame has
// refused a name outside the models.
TeraEval::ModelFunc model_func(const char* name) {
  return TeraEval::get_model_func(TeraEval::get_model_enum(name), 0);
}
// The model number of `TeraMap::cmp` and `TeraMap::mcmp`: MEAN without `-model`.
int map_model(const char* name) {
  return name ? TeraEval::get_model_enum(name) : TeraEval::MEAN;
}

Tcl_Obj* text_obj(const char* text) {
  return Tcl_NewStringObj(text ? text : "", -1);
}

// The elements of a list word; false for a word that is no well-formed list.
bool elements(Tcl_Obj* list, int* n, Tcl_Obj*** out) {
  *n = 0;
  *out = nullptr;
  return !list || Tcl_ListObjGetElements(nullptr, list, n, out) == TCL_OK;
}
void check_list(TieCall& c, TieName k, const char* name) {
  int n = 0;
  Tcl_Obj** e = nullptr;
  if (!elements(c.tcl(k), &n, &e)) tie_refuse(c, k, "Not a well-formed list:", name);
}

// {norm_quality raw_value reason_flags insert_prefix insert_suffix delete_prefix delete_suffix},
// then the edit sequence when the measure made one, then the text before, inside and after the
// match when it also cut the text. Refused option combinations give no list.
Tcl_Obj* localize(TieCall& c) {
  TeraWordResult r;
  if (c.obj<TeraWord>("obj")->localize(c.s("text"), c.flags, &r) < 0) return nullptr;
  Tcl_Obj* list = Tcl_NewListObj(0, nullptr);
  for (int v : {r.norm_quality, r.raw_value, r.reason_flags, r.insert_prefix, r.insert_suffix,
                r.delete_prefix, r.delete_suffix})
    Tcl_ListObjAppendElement(nullptr, list, Tcl_NewIntObj(v));
  if (r.edit_seq) {
    Tcl_ListObjAppendElement(nullptr, list, text_obj(r.edit_seq));
    if (r.input_match)
      for (const char* part : {r.input_prefix, r.input_match, r.input_suffix})
        Tcl_ListObjAppendElement(nullptr, list, text_obj(part));
  }
  return list;
}

// {from to match quality edit} and with -decompose the word's cut of the text.
Tcl_Obj* subword_mark(TieCall& c) {
  const TeraWord* word = c.obj<TeraWord>("obj");
  if (word->length() <= 0)
    throw AceException(" TeraWord::wordMatch does not word with empty token string");
  const char* text = c.s("text");
  int from = 0, to = 0;
  const char* edit = nullptr;
  const bool want_edit = c.flags & TeraWordOption::EDIT_SEQ;
  const int match =
      word->wordMatch(text, &from, &to, c.flags, want_edit ? &edit : nullptr, &c.h.pool);
  if (match < 0) return nullptr;
  Tcl_Obj* list = Tcl_NewListObj(0, nullptr);
  const unsigned quality =
      255u * static_cast<unsigned>(match) / static_cast<unsigned>(word->length());
  for (int v : {from, to, match, static_cast<int>(quality)})
    Tcl_ListObjAppendElement(nullptr, list, Tcl_NewIntObj(v));
  Tcl_ListObjAppendElement(nullptr, list, text_obj(edit));
  if (c.flags & TeraWordOption::DECOMPOSE) {
    char *prefix = nullptr, *infix = nullptr, *suffix = nullptr;
    word->cut(text, from, to, c.flags, &c.h.pool, &prefix, &infix, &suffix);
    for (const char* part : {prefix, infix, suffix})
      Tcl_ListObjAppendElement(nullptr, list, text_obj(part));
  }
  return list;
}

// {match edit}: the comparison and its edit sequence (or tableau display).
Tcl_Obj* sequence(TieCall& c) {
  const char* model = c.s("-model");
  const TeraEval::ModelFunc f = model ? model_func(model) : nullptr;
  char* display = nullptr;
  const int match = c.obj<TeraWord>("obj")->sequence(c.s("word"), f, c.flags, &display, &c.h.pool);
  if (match < 0) return nullptr;
  Tcl_Obj* pair[2] = {Tcl_NewIntObj(match), text_obj(display)};
  return Tcl_NewListObj(2, pair);
}

// The measures of a word list, each writing the value of word i into values[i].
using ListMeasure = int (TeraWords::*)(const char*, TeraEval::ModelFunc, int, int*, int) const;

// {answer {value of every word}}; the answer goes in as it is, -1 too.
Tcl_Obj* measure_words(TieCall& c, ListMeasure measure) {
  const TeraWords* words = c.obj<TeraWords>("obj");
  std::vector<int> values(static_cast<size_t>(words->num_words()) + 1, 0);
  const int answer =
      (words->*measure)(c.s("compare"), model_func(c.s("-model")), c.flags, values.data(), 1);
  Tcl_Obj* per_word = Tcl_NewListObj(0, nullptr);
  for (int i = 0; i < words->num_words(); ++i)
    Tcl_ListObjAppendElement(nullptr, per_word, Tcl_NewIntObj(values[static_cast<size_t>(i)]));
  Tcl_Obj* pair[2] = {Tcl_NewIntObj(answer), per_word};
  return Tcl_NewListObj(2, pair);
}

// {word mate quality} per phrase word: the compiled word matched to it (-1 and 0 when none is).
// The mates and qualities are as many as the phrase has words.
Tcl_Obj* phrase(TieCall& c) {
  int n = 0;
  Tcl_Obj** items = nullptr;
  elements(c.tcl("string"), &n, &items);
  if (n == 0) return Tcl_NewListObj(0, nullptr);
  std::vector<const char*> texts(static_cast<size_t>(n));
  for (int i = 0; i < n; ++i)
    texts[static_cast<size_t>(i)] = tie_kernel_text(Tcl_GetString(items[i]), &c.h.pool);
  std::vector<int> mates(static_cast<size_t>(n), -1), qualities(static_cast<size_t>(n), 0);
  const int model = TeraEval::get_model_enum(c.s("-model"));
  // A list without words matches nothing; made without a map, it has none to convert through.
  const TeraWords* words = c.obj<TeraWords>("obj");
  if (words->num_words() > 0 &&
      words->phrase(n, texts.data(), model, 0, c.flags, mates.data(), qualities.data()) < 0)
    return nullptr;
  Tcl_Obj* list = Tcl_NewListObj(0, nullptr);
  for (int i = 0; i < n; ++i) {
    Tcl_Obj* triple[3] = {items[i], Tcl_NewIntObj(mates[static_cast<size_t>(i)]),
                          Tcl_NewIntObj(qualities[static_cast<size_t>(i)])};
    Tcl_ListObjAppendElement(nullptr, list, Tcl_NewListObj(3, triple));
  }
  return list;
}

// A list of strings compiled over the map; strings without a map are the map conversion's
// exception, before the kernel would convert through no map.
TieReply make_words(TieCall& c) {
  int n = 0;
  Tcl_Obj** items = nullptr;
  elements(c.tcl("query_list"), &n, &items);
  const TeraMap* map = c.obj<TeraMap>("-map");
  if (n > 0 && !map) throw AceException("no map specified!");
  std::vector<const char*> texts(static_cast<size_t>(n) + 1, nullptr);
  for (int i = 0; i < n; ++i)
    texts[static_cast<size_t>(i)] = tie_kernel_text(Tcl_GetString(items[i]), &c.h.pool);
  auto* words = new TieWords(n, texts.data(), tie_map_keep(map), c.flags != 0);
  return static_cast<const void*>(static_cast<TeraWords*>(words));
}

constexpr const char* kSubsetHelp =
    "This function compares a string against a compiled word\nusing Levenshtein technique with "
    "block shift as a subset,\nso the string is supposed to be shorter than the compiled word.\n";
constexpr const char* kListHelp =
    "This function compares a string against one compiled word\nusing Levenshtein technique "
    "returning a the maximum\nmatch value and the list of single word evaluations of the word "
    "that matched.\n";

// A word measure with a model: -model, and the flags -no_glob and -transpose, over string.
template <int (TeraWord::*measure)(const char*, TeraEval::ModelFunc, int) const>
TieReply model_call(TieCall& c) {
  return (c.obj<TeraWord>("obj")->*measure)(c.s("string"), model_func(c.s("-model")), c.flags);
}
TieRow model_measure(const char* name, const char* help, TieReply (*call)(TieCall&)) {
  return {.name = name,
          .args = {tie_obj<TeraWord>("obj"), tie_help(help),
                   tie_choice("-model", kTieModels, kOpt, nullptr), tie_flag("-no_glob", kNoGlob),
                   tie_flag("-transpose", kTranspose), tie_string("string")},
          .call = call};
}

const TieRow kRows[] = {
    {.name = "TeraWord",
     .args = {tie_help("A TeraWord is a structure that compiles the query into a binary object\n"
                       "that can be used to quickly do single word Levenshtein comparison.\nThe "
                       "constructor takes a string and as a mandatory option a map.\nIt returns a "
                       "handle that has to be destroyed with ~TeraWord."),
              tie_string("query"), tie_obj<TeraMap>("map")},
     .answer = TieAnswer::kHandle,
     .call = [](TieCall& c) -> TieReply {
       auto* word = new TieWord(c.s("query"), tie_map_keep(c.obj<TeraMap>("map")));
       return static_cast<const void*>(static_cast<TeraWord*>(word));
     },
     .answer_type = tie_type_name<TeraWord*>(),
     .timer = "TeraWord_new"},
    tie_ident_row<TeraWord>("TeraWord::ident"),
    // Every word handle is a TieWord made by the constructor above.
    {.name = "~TeraWord",
     .args = {tie_obj<TeraWord>("object", kRequired, TieHandle::kOwnedOnly)},
     .call = [](TieCall& c) -> TieReply {
       TeraWord* word = c.obj<TeraWord>("object");
       tie_erase(word);
       delete static_cast<TieWord*>(word);
       return 0;
     }},
    {.name = "TeraWord::measure_speed",
     .args = {tie_help("Measure the speed, returning the approximate clock of the processor.")},
     .call = [](TieCall&) -> TieReply { return TeraWord::measure_speed(); }},
    {.name = "TeraWord::leven",
     .args = {tie_obj<TeraWord>("obj"),
              tie_help("This function compares the compiled word against a string\nusing "
                       "Levenshtein technique returning the maximum\nmatch value or match quality "
                       "depending on the model.\nThe string is here the subset and should be "
                       "shorter or equal than the compiled word!\nThe -prefix and -suffix flags "
                       "allow for additional characters\n(inserts) at the beginning resp. the end "
                       "of the string\nwithout any cost."),
              tie_choice("-model", kTieModels, kOpt, nullptr), tie_flag("-no_glob", kNoGlob),
              tie_flag("-transpose", kTranspose), tie_flag("-delete_prefix", kDeletePrefix),
              tie_flag("-delete_suffix", kDeleteSuffix), tie_flag("-insert_prefix", kInsertPrefix),
              tie_flag("-insert_suffix", kInsertSuffix), tie_string("string")},
     .call = [](TieCall& c) -> TieReply {
       return c.obj<TeraWord>("obj")->leven(c.s("string"), model_func(c.s("-model")), c.flags);
     }},
    model_measure("TeraWord::subset", kSubsetHelp, model_call<&TeraWord::subset>),
    {.name = "TeraWord::subset_mark",
     .args = {tie_obj<TeraWord>("obj"), tie_help(kSubsetHelp), tie_flag("-no_glob", kNoGlob),
              tie_flag("-transpose", kTranspose), tie_string("string")},
     .answer = TieAnswer::kString,
     .call = [](TieCall& c) -> TieReply {
       return c.obj<TeraWord>("obj")->subset_mark(c.s("string"), c.flags, &c.h.pool);
     }},
    model_measure(
        "TeraWord::subword",
        "This function compares a string against a compiled word\nusing Levenshtein technique "
        "with block shift as a subset,\nso the string is supposed to be shorter than the compiled "
        "word.\nShifts from word separator to word separator are at no cost.\nA '*' token "
        "together with not specifying the no_glob option is treated\nas the abbreviation "
        "separator that allows to jump from such a token in \nthe string to any charactor with "
        "the same word.\n",
        model_call<&TeraWord::subword>),
    model_measure("TeraWord::superset",
                  "This function compares a string against a compiled word\nusing Levenshtein "
                  "technique with block shift\nNone of the options is currently implemented!\n",
                  model_call<&TeraWord::superset>),
    {.name = "TeraWord::localize",
     .args = {tie_obj<TeraWord>("obj"),
              tie_help("This function localizes TeraWord in text using Levenshtein method\nIt "
                       "returns a list of numbers: from-position, to-position, the\nmatch value as "
                       "the difference of Levenshtein cost and token length\nand finally the match "
                       "as a credibility relative to length of the word\n -edit makes the 5th "
                       "element of the list the edit sequence\n -decompose adds the three parts of "
                       "the string to the result list\n -longest finds the longest instead of the "
                       "shortest match\n -delete_prefix allows for additional characters (deletes) "
                       "without any cost\n               only at the beginning of text\n "
                       "-delete_suffix allows for deletes without any costs only the end of the "
                       "text\n -insert_prefix allows for additional characters (inserts) without "
                       "any cost\n               only at the beginning of the string in the "
                       "TeraWord\n -insert_suffix allows for inserts without any costs only the "
                       "end of the tword string\n"),
              tie_flag("-no_glob", kNoGlob), tie_flag("-transpose", kTranspose),
              tie_flag("-edit", kEdit), tie_flag("-decompose", kDecompose),
              tie_flag("-insert_prefix", kInsertPrefix), tie_flag("-insert_suffix", kInsertSuffix),
              tie_flag("-delete_prefix", kDeletePrefix), tie_flag("-delete_suffix", kDeleteSuffix),
              tie_flag("-longest", kLongest), tie_flag("-last", kLast),
              tie_flag("-incl_unmap", kInclUnmap), tie_string("text")},
     .answer = TieAnswer::kList,
     .call = [](TieCall& c) -> TieReply { return localize(c); }},
    {.name = "TeraWord::subword_mark",
     .args = {tie_obj<TeraWord>("obj"),
              tie_help("This function localizes TeraWord in text using Levenshtein method\nIt "
                       "returns a list of numbers: from-position, to-position, the\nmatch value as "
                       "the difference of Levenshtein cost and token length\nand finally the match "
                       "as a credibility relative to length of the word\n -edit makes the 5th "
                       "element of the list the edit sequence\n -decompose adds the three parts of "
                       "the string to the result list\n -longest finds the longest instead of the "
                       "shortest match\n -prefix allows for additional characters (inserts) "
                       "without any cost\n         only at the beginning of text\n -suffix allows "
                       "for inserts without any costs only the end of the text\nIf none of -prefix "
                       "or -suffix are given both are on per default."),
              tie_flag("-no_glob", kNoGlob), tie_flag("-transpose", kTranspose),
              tie_flag("-edit", kEdit), tie_flag("-decompose", kDecompose), tie_string("text")},
     .answer = TieAnswer::kList,
     .call = [](TieCall& c) -> TieReply { return subword_mark(c); }},
    // -prefix frees the string's end and -suffix its start: the opposite bits.
    {.name = "TeraWord::sequence",
     .args = {tie_obj<TeraWord>("obj"),
              tie_help("This function does the Levenshtein comparison and produces the\nedit "
                       "sequence as well\n(word)      String to compare\n(model)     Evaluation "
                       "model to use, nullptr if the match value should be returned\n(transpose) "
                       "Allow transposition of characters with 1 error\n(no_glob)   Don't process "
                       "globstyle characters\n(shorttab)  Produce a shorter variant of the tableau "
                       "display\n(tableau)   Produce a display of the Levenshtein tableau instead "
                       "of the\n            sequence string\n(longest)   Take the longest "
                       "possible path with the minimal errors"),
              tie_flag("-no_glob", kNoGlob), tie_flag("-transpose", kTranspose),
              tie_flag("-prefix", kInsertSuffix), tie_flag("-suffix", kInsertPrefix),
              tie_flag("-longest", kLongest), tie_flag("-shorttab", kShorttab),
              tie_flag("-tableau", kTableau), tie_choice("-model", kTieModels, kOpt, nullptr),
              tie_string("word")},
     .answer = TieAnswer::kList,
     .call = [](TieCall& c) -> TieReply { return sequence(c); }},
    // -map is accepted and changes nothing: the strings are compared over `obj`.
    {.name = "TeraMap::cmp",
     .args = {tie_obj<TeraMap>("obj"),
              tie_help("This function simply compares two strings using the TeraWord method,\nbut "
                       "is considerably faster because it uses less tcl interfacing.\n"),
              tie_flag("-no_glob", kNoGlob), tie_flag("-transpose", kTranspose),
              tie_choice("-model", kTieModels, kOpt, nullptr), tie_obj<TeraMap>("-map", kOpt),
              tie_string("string1"), tie_string("string2")},
     .call = [](TieCall& c) -> TieReply {
       return TeraWord::cmp(c.s("string1"), c.s("string2"), c.obj<TeraMap>("obj"),
                            map_model(c.s("-model")), c.flags);
     }},
    // The coverage needs a model to become a quality: a name of none is refused.
    {.name = "TeraMap::mcmp",
     .args = {tie_obj<TeraMap>("obj"),
              tie_help("This routine compares two string that can each decompose into\npartial "
                       "words using the separator character.\n"),
              tie_choice("-model", kTieModels, kOpt, nullptr), tie_flag("-no_glob", kNoGlob),
              tie_flag("-transpose", kTranspose), tie_string("input"), tie_string("compare")},
     .call = [](TieCall& c) -> TieReply {
       return TeraWord::mcmp(c.s("input"), c.s("compare"), c.obj<TeraMap>("obj"),
                             map_model(c.s("-model")), c.flags);
     }},

    // ---- TeraWords
    {.name = "TeraWords",
     .args = {tie_help("This routine constructs a compiled handle for a list of strings\n"),
              tie_obj<TeraMap>("-map", kOpt), tie_flag("-no_glob", kNoGlob), tie_tcl("query_list")},
     .answer = TieAnswer::kHandle,
     .call = make_words,
     .answer_type = tie_type_name<TeraWords*>(),
     .timer = "TeraWords_new",
     .check = [](TieCall& c) { check_list(c, "query_list", "query_list"); }},
    tie_ident_row<TeraWords>("TeraWords::ident"),
    // Every word-list handle is a TieWords made by the constructor above.
    {.name = "~TeraWords",
     .args = {tie_obj<TeraWords>("object", kRequired, TieHandle::kOwnedOnly)},
     .call = [](TieCall& c) -> TieReply {
       TeraWords* words = c.obj<TeraWords>("object");
       tie_erase(words);
       delete static_cast<TieWords*>(words);
       return 0;
     }},
    // -options is accepted and changes nothing. A model name of none is refused: the matching
    // has no cost without one.
    {.name = "TeraWords::phrase",
     .args = {tie_obj<TeraWords>("obj"),
              tie_help("This function compares a string word by word against all\ncompiled words "
                       "in TeraWord doing a maximum bipartite matching\nreturning a list with pair "
                       "of the match value and associated\nindex of the compiled word that "
                       "matched.\n"),
              tie_flag("-no_glob", kNoGlob), tie_flag("-transpose", kTranspose),
              tie_int("-options", kOpt, 0), tie_choice("-model", kTieModels, kOpt, "UNION"),
              tie_tcl("string")},
     .answer = TieAnswer::kList,
     .call = [](TieCall& c) -> TieReply { return phrase(c); },
     .check = [](TieCall& c) { check_list(c, "string", "string"); }},
    {.name = "TeraWords::leven",
     .args = {tie_obj<TeraWords>("obj"), tie_help(kListHelp),
              tie_choice("-model", kTieModels, kOpt, "maximum"), tie_flag("-no_glob", kNoGlob),
              tie_flag("-transpose", kTranspose), tie_flag("-insert_prefix", kInsertPrefix),
              tie_flag("-insert_suffix", kInsertSuffix), tie_flag("-delete_prefix", kDeletePrefix),
              tie_flag("-delete_suffix", kDeleteSuffix), tie_string("compare")},
     .answer = TieAnswer::kList,
     .call = [](TieCall& c) -> TieReply { return measure_words(c, &TeraWords::leven); }},
    // The LCS takes no options: -no_glob and -transpose change nothing.
    {.name = "TeraWords::lcs",
     .args = {tie_obj<TeraWords>("obj"), tie_help(kListHelp),
              tie_choice("-model", kTieModels, kOpt, "maximum"), tie_flag("-no_glob", kNoGlob),
              tie_flag("-transpose", kTranspose), tie_string("compare")},
     .answer = TieAnswer::kList,
     .call = [](TieCall& c) -> TieReply { return measure_words(c, &TeraWords::lcs); }},
    {.name = "TeraWords::count",
     .args = {tie_obj<TeraWords>("obj"), tie_help(kListHelp),
              tie_choice("-model", kTieModels, kOpt, "maximum"), tie_flag("-no_glob", kNoGlob),
              tie_flag("-transpose", kTranspose), tie_string("compare")},
     .answer = TieAnswer::kList,
     .call = [](TieCall& c) -> TieReply { return measure_words(c, &TeraWords::count); }},
};
TIE_ROWS(tie_word_module, kRows);

}  // namespace

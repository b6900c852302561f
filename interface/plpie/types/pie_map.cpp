// Character maps from Python: `TeraMapConfig` collects a character set, tokens and mapping
// rules and compiles them into a `TeraMap`, whose string operations (token lengths, comparison,
// containment, localisation, normalisation, teasers, similarity scores) the types of the
// submodule `tera` share. The process-wide debug map is built on its first use: a static
// initialiser would depend on the kernel's character tables being initialised first.

#include <Python.h>

#include "interface/plpie/frame/pie_method.h"
#include "interface/plpie/frame/pie_reader.h"
#include "interface/plpie/types/pie_tera.h"
#include "kernel/ace/ace_reporter.h"
#include "kernel/tera/measure/tera_word.h"
#include "kernel/tera/score/tera_eval.h"
#include "kernel/tera/text/tera_map.h"
#include "kernel/tera/text/tera_map_config.h"
#include "kernel/tera/text/tera_utf.h"

namespace {

// Binds the two stages of character mapping to Python. The setters of `TeraMapConfig` change the
// configuration in place, and `compile` turns it into a `TeraMap`, which Python cannot construct
// directly. The methods of `TeraMap` pass their texts to the kernel together with the map; those
// that answer with text also pass `h.attach`, which backs the strings until the answer is made.
// `localize` answers with a small Python class of its own, whose members are the rows below.
PieClassMember localize_map_rows[] = {
    {nullptr, "prefix", "text before match", PieClassMember::kString},
    {nullptr, "infix", "matched portion", PieClassMember::kString},
    {nullptr, "suffix", "text after match", PieClassMember::kString},
};
// The comma expression calls `enroll()` during static initialisation and then yields true. The
// constant exists for that call and is never read, hence `maybe_unused`.
[[maybe_unused]] const bool localize_map_enrolled = (LocalizeMapResult_class.enroll(), true);

// Upper-cased, accents removed, the five characters . - / ; ' read as blanks; kept for the
// process. The "-" stands last in the set: between two characters the kernel reads a range.
const TeraMap* debug_map() {
  // The static local runs the lambda once, on the first call, and C++ makes other threads wait for
  // it. A null from a failed `set_map` is kept as well: later calls return it without another try.
  static const TeraMap* map = [] {
    TeraMapConfig config("utf-8");
    config.set_tokens(nullptr);
    config.map_upper();
    config.deaccentuate();
    // The cast is needed because the returns of a lambda must agree on one type, and a bare
    // `nullptr` would not match the pointer from `compile`. With this mapping in place
    // "o'neil-smith" reads as "O NEIL SMITH".
    if (config.set_map(" ", ".;/'-") < 0) return static_cast<TeraMap*>(nullptr);
    // `config` is destroyed when the lambda returns, so the compiled map must stand on its own and
    // not point into its configuration.
    return config.compile();
  }();
  return map;
}

// The model of `cmp` and `mcmp`: a name read by the kernel, MEAN without one.
int model_of(const char* name) {
  // A null name never reaches the kernel's lookup. An empty name is not null and is looked up like
  // any other.
  return name ? TeraEval::get_model_enum(name) : TeraEval::MEAN;
}

}  // namespace

PieClass LocalizeMapResult_class{"LocalizeMapResult",
                                 "Result of TeraMap.localize",
                                 [] { return pie_chain(localize_map_rows); },
                                 0,
                                 nullptr,
                                 nullptr,
                                 nullptr};

// ---- TeraMapConfig

PIE_TYPE(TeraMapConfig, TeraMapConfig, PieFlags::kInstances, PieTypeInit)
PIE_REGISTER(TeraMapConfig);

PIE_CONSTRUCTOR(TeraMapConfig, "Create a new TeraMapConfig with specified character encoding.") {
  const char* charset = h.opt_str("charset", nullptr, "Character set (default utf-8)");
  if (h.done()) return nullptr;
  return TeraMapConfig::for_charset(charset);  // an unknown name: refused with the names
}

PIE_DELETE(TeraMapConfig)

PIE_METHOD(TeraMapConfig, set_tokens, "Set the token set for character mapping.") {
  // An omitted argument stays null and goes to the kernel as such: null is how `set_tokens` is
  // asked for its default, as in `debug_map`.
  const char* token_set =
      h.opt_str("token_set", nullptr, "Token characters (default: the ASCII codes)");
  if (h.done()) return nullptr;
  return h.result(self->set_tokens(token_set));
}

// The target comes first and the source characters second. A hyphen between two source characters
// is read as a range: ".-/" means codes 46 to 47, the full stop and the slash, and leaves the
// hyphen itself (45) unmapped. Put a literal hyphen last, as `debug_map` does.
PIE_METHOD(TeraMapConfig, set_map,
           "Define a character mapping from 'from' characters to 'to' character.") {
  const char* to = h.arg_str("to", "Target character");
  const char* from = h.arg_str("from", "Characters mapped to the target");
  if (h.done()) return nullptr;
  return h.result(self->set_map(to, from));
}

// The setters without arguments, one row each: the kernel call and its docstring.
#define PIE_MAP_SETTER(method, doc)        \
  PIE_METHOD(TeraMapConfig, method, doc) { \
    if (h.done()) return nullptr;          \
    return h.result(self->method());       \
  }
// `method` serves both as the Python name and as the kernel call, so a setter whose two names
// differ, or whose kernel call needs an argument as `map_glob_chars` does, needs a body of its
// own.
PIE_MAP_SETTER(map_upper, "Configure mapping to convert characters to uppercase.")
PIE_MAP_SETTER(map_lower, "Configure mapping to convert characters to lowercase.")
PIE_MAP_SETTER(deaccentuate, "Configure mapping to remove accents from characters.")
PIE_MAP_SETTER(expand_accents, "Configure mapping to expand accented characters into alternatives.")
PIE_MAP_SETTER(expand_compat, "Configure mapping to expand Unicode compatibility characters.")
PIE_MAP_SETTER(any_to_latin, "Configure mapping to convert non-Latin scripts to Latin equivalents.")
PIE_MAP_SETTER(map_currency, "Configure mapping for currency symbols.")
PIE_MAP_SETTER(map_spaces, "Configure mapping to normalize space characters.")
PIE_MAP_SETTER(map_whitespaces, "Configure mapping to normalize all whitespace characters.")
PIE_MAP_SETTER(expand_umlauts, "Configure mapping to expand umlauts (e.g., ü -> ue).")
#undef PIE_MAP_SETTER

PIE_METHOD(TeraMapConfig, compile,
           "Compile the configuration into a TeraMap. Returns a TeraMap instance.") {
  h.answers(pie_object<TeraMap>());
  if (h.done()) return nullptr;
  // `result_borrowed` is left unset here, in contrast to `get_debug_map`, where the map belongs to
  // the process.
  return h.wrap(self->compile());
}

PIE_METHOD(TeraMapConfig, add_token, "Add a token character to the token set.") {
  const char* token = h.arg_str("token", "Token character");
  if (h.done()) return nullptr;
  return h.result(self->add_token(token));
}

PIE_METHOD(TeraMapConfig, map_glob_chars, "Configure mapping for glob pattern characters.") {
  if (h.done()) return nullptr;
  // The kernel's switch is fixed to true: Python can turn this mapping on but not pass false.
  return h.result(self->map_glob_chars(true));
}

PIE_METHOD(TeraMapConfig, map_globs, "Configure mapping for a set of glob patterns.") {
  const char* globset = h.arg_str("globset", "Glob characters");
  if (h.done()) return nullptr;
  return h.result(self->map_globs(globset));
}

PIE_METHOD(TeraMapConfig, complex_mappings,
           "Apply multiple mapping transformations in sequence.\nEach parameter enables a "
           "specific transformation when set to True.") {
  bool upper = h.opt_bool("map_upper", false, "Apply map_upper");
  // The keyword and the kernel call differ in name here: `map_accents` runs `deaccentuate`, and
  // `alpha_to_digits` below runs `map_digits`. The latter has no setter of its own in this
  // binding, so the keyword is the way to reach it.
  bool accents = h.opt_bool("map_accents", false, "Apply map_accents");
  bool umlauts = h.opt_bool("expand_umlauts", false, "Apply expand_umlauts");
  bool digits = h.opt_bool("alpha_to_digits", false, "Apply alpha_to_digits");
  bool spaces = h.opt_bool("map_spaces", false, "Apply map_spaces");
  bool expand = h.opt_bool("expand_accents", false, "Apply expand_accents");
  bool compat = h.opt_bool("expand_compatibility", false, "Apply expand_compatibility");
  bool latin = h.opt_bool("any_to_latin", false, "Apply any_to_latin");
  bool whitespaces = h.opt_bool("map_whitespaces", false, "Apply map_whitespaces");
  if (h.done()) return nullptr;
  // A fixed order, whatever the order of the arguments; the setters' results are not looked at.
  if (upper) self->map_upper();
  if (spaces) self->map_spaces();
  if (whitespaces) self->map_whitespaces();
  if (digits) self->map_digits();
  if (compat) self->expand_compat();
  // With both accent options set, accents are removed first and `expand_accents` then works on the
  // configuration that this step has changed.
  if (accents) self->deaccentuate();
  if (expand) self->expand_accents();
  if (latin) self->any_to_latin();
  // The compatibility step runs a second time, now on what the accent and Latin steps have left.
  // With `expand_compatibility` and `map_accents` set, the calls are `expand_compat`,
  // `deaccentuate`, `expand_compat`.
  if (compat) self->expand_compat();
  if (umlauts) self->expand_umlauts();
  return h.result(0);
}

PIE_METHOD(TeraMapConfig, map_specials,
           "Configure mapping for special pattern characters.\nDefines characters used for "
           "alternatives, wildcards, word separators, etc.") {
  // `chars`, `names`, `descs` and `c` are parallel: index i means the same character in each, and
  // the order is also that of the kernel's parameters. A reordered row has to move in all of them.
  const char* chars[6];
  static const char* const names[6] = {"alt_start", "alt_stop", "wildcard",
                                       "wildseq",   "word_sep", "alt_seg"};
  static const char* const descs[6] = {"Opening character of alternatives",
                                       "Closing character of alternatives",
                                       "Wildcard for one token",
                                       "Wildcard for a sequence",
                                       "Word separator",
                                       "Separator of alternatives"};
  for (int i = 0; i < 6; ++i) chars[i] = h.opt_str(names[i], "", descs[i]);
  if (h.done()) return nullptr;
  int c[6];
  // Just the first byte of a text counts, so "*+" gives 42. The cast keeps bytes from 128 up
  // positive where `char` is signed: byte 0xE9 gives 233, not -23. Null and an empty text both
  // give 0.
  for (int i = 0; i < 6; ++i) c[i] = chars[i] ? static_cast<unsigned char>(chars[i][0]) : 0;
  return h.result(self->map_specials(c[0], c[1], c[2], c[3], c[4], c[5]));
}

// ---- TeraMap

PIE_TYPE(TeraMap, TeraMap, PieFlags::kNoInstances, PieTypeNoInit)
PIE_REGISTER(TeraMap);

PIE_DELETE(TeraMap)

PIE_METHOD(TeraMap, print, "Print the TeraMap structure to a reporter.") {
  AceReporter* report = h.opt_obj<AceReporter>("report", "Reporter (default: none)");
  if (h.done()) return nullptr;
  // Without a reporter the output goes to the null reporter, not to the default one that
  // `TeraIndex` falls back on.
  return h.result(self->print(report ? report : AceReporter::null()));
}

PIE_METHOD(TeraMap, tok_len, "Get the token length of a word using the character map.") {
  const char* word = h.arg_str("word", "Text to measure");
  // Taken as an int and compared with 0 below, so negative values also switch globs off;
  // `alt_len`, `compare` and `contains` do the same.
  int no_glob = h.opt_int("no_glob", 0, "Nonzero: glob characters are plain");
  if (h.done()) return nullptr;
  return h.result(self->tok_len(word, no_glob != 0));
}

PIE_METHOD(TeraMap, alt_len,
           "Get the alternative length of a string considering character mappings.") {
  const char* string = h.arg_str("string", "Text");
  int no_glob = h.opt_int("no_glob", 0, "Nonzero: glob characters are plain");
  if (h.done()) return nullptr;
  return h.result(self->alt_len(string, no_glob != 0));
}

PIE_METHOD(TeraMap, compare,
           "Compare two strings using the character map. Returns comparison result.") {
  h.answers(kPieValue);
  const char* s1 = h.arg_str("s1", "First text");
  const char* s2 = h.arg_str("s2", "Second text");
  int no_glob = h.opt_int("no_glob", 0, "Nonzero: glob characters are plain");
  if (h.done()) return nullptr;
  return h.result(self->compare(s1, s2, no_glob != 0));
}

PIE_METHOD(TeraMap, contains, "Check if 'part' is contained in 'whole' using the character map.") {
  const char* part = h.arg_str("part", "Text to look for");
  const char* whole = h.arg_str("whole", "Text to look in");
  int no_glob = h.opt_int("no_glob", 0, "Nonzero: glob characters are plain");
  if (h.done()) return nullptr;
  return h.result(self->contains(part, whole, no_glob != 0));
}

PIE_METHOD(TeraMap, localize,
           "Localizes a string within text using the character map.\nReturns LocalizeMapResult "
           "with .prefix, .infix, .suffix.") {
  h.answers(pie_python("LocalizeMapResult"));
  const char* string = h.arg_str("string", "Text");
  const char* text = h.arg_str("text", "Text to look in");
  if (h.done()) return nullptr;
  // The result of `localize` is not looked at, and `cut` runs in either case. If the kernel sets
  // no positions, `cut` receives -1 and -1.
  int start = -1, end = -1;
  // The kernel takes the text to look in first, the reverse of the Python order (`string`,
  // `text`). Swapping the two would search the wrong way round.
  self->localize(text, string, &start, &end);
  char* prefix = nullptr;
  char* infix = nullptr;
  char* suffix = nullptr;
  // The three pieces are cut from `text`, not from `string`, and are tied to `h.attach`, so it has
  // to last until `create` has used them.
  self->cut(text, start, end, &h.attach, &prefix, &infix, &suffix, false);
  // `create` takes its values by position, so their order must match `localize_map_rows`.
  return h.result(LocalizeMapResult_class.create(prefix, infix, suffix));
}

PIE_METHOD(TeraMap, normalize,
           "Normalize a string using the character map. Returns normalized string.\nIf no_glob "
           "is true, glob characters are not mapped and left as is.") {
  h.answers(kPieText);
  const char* string = h.arg_str("string", "Text");
  int no_glob = h.flag("no_glob", 0, "Leave glob characters as they are");
  if (h.done()) return nullptr;
  return h.result(self->normalize(string, no_glob != 0, &h.attach));
}

PIE_STATIC_METHOD(TeraMap, pl_get_tokenset, "Get a token set for the specified charset.") {
  h.answers(kPieText);
  const char* charset = h.arg_str("charset", "Single-byte character set");
  // The default of 32 starts at the blank and so skips the control codes 0 to 31 of ASCII-based
  // sets.
  int start = h.opt_int("start", 32, "First byte");
  // In windows-1252, for example, byte 65 is U+0041, the same number, and drops out; byte 128 is
  // U+20AC and stays.
  int no_identity = h.flag("no_identity", 0, "Only characters whose code differs from the byte");
  int no_range = h.flag("no_range", 0, "Write every character, no ranges");
  if (h.done()) return nullptr;
  return h.result(
      TeraUtf::get_tokenset(charset, &h.attach, start, no_identity != 0, no_range != 0));
}

PIE_METHOD(TeraMap, cmp,
           "Compare two strings using fuzzy matching with optional evaluation model.\nReturns "
           "similarity score based on the specified model.") {
  const char* string1 = h.arg_str("string1", "First text");
  const char* string2 = h.arg_str("string2", "Second text");
  const char* model = h.opt_str("model", nullptr, "Model name (default MEAN)");
  int flags = h.flag("no_glob", 0, "Glob characters are plain") |
              h.flag("transpose", 1, "A swap of neighbours costs 1");
  if (h.done()) return nullptr;
  // `self` is merely the map that the texts are read through; the scoring is done by `TeraWord`.
  // The model comes as a name, where `TeraEdit.recall` takes an enumeration value.
  return h.result(TeraWord::cmp(string1, string2, self, model_of(model), flags));
}

PIE_METHOD(TeraMap, mcmp,
           "Multi-compare input string against compare string with detailed matching.\nReturns "
           "detailed comparison result using the specified evaluation model.") {
  const char* input = h.arg_str("input", "Query of blank-separated parts");
  const char* compare = h.arg_str("compare", "Text to score");
  const char* model = h.opt_str("model", nullptr, "Model name (default MEAN)");
  int flags = h.flag("no_glob", 0, "Glob characters are plain") |
              h.flag("transpose", 1, "A swap of neighbours costs 1");
  if (h.done()) return nullptr;
  // The two texts have different roles, unlike in `cmp`: `input` is split into parts at blanks,
  // and `compare` is the text being scored.
  return h.result(TeraWord::mcmp(input, compare, self, model_of(model), flags));
}

PIE_STATIC_METHOD(TeraMap, get_debug_map,
                  "Get the singleton debug map instance for testing and debugging.") {
  h.answers(pie_object<TeraMap>());
  // The static in `debug_map` keeps pointing at this map, so no Python wrapper may delete it when
  // it goes. The mark also matters elsewhere: `TeraEdit.get_map_config` refuses a borrowed view as
  // its target, which protects the shared map from being overwritten.
  h.result_borrowed = true;
  if (h.done()) return nullptr;
  return h.wrap(const_cast<TeraMap*>(debug_map()));
}

PIE_METHOD(TeraMap, make_teaser,
           "Create a text teaser/snippet highlighting specified words.\nReturns a formatted "
           "excerpt with matched words emphasized using pre/post markers.") {
  h.answers(kPieText);
  const char* text = h.arg_str("text", "Text to look in");
  int n = 0;
  const char** words = h.arg_str_list("words", "Words to mark", &n);
  const char* pre = h.opt_str("pre", "", "Text before a marked word");
  const char* post = h.opt_str("post", "", "Text after a marked word");
  int length = h.opt_int("length", -1, "Longest teaser in bytes (-1: no limit)");
  int fragment = h.opt_int("fragment", 15, "Tokens around a mark");
  if (h.done()) return nullptr;
  // A None among the words is refused before the kernel gets the array; `n` was filled in by
  // `arg_str_list` and is the array's length in both calls.
  if (!pie_no_none(words, n, "words")) return nullptr;
  return h.result(
      TeraWord::make_teaser(text, n, words, self, pre, post, length, fragment, &h.attach));
}

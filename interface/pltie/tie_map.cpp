// The module `tie_map`: the builder of character maps, the maps themselves and the language and
// charset tables, as rows of thin commands over the kernel (tie_table.h), with the commands of
// their own logic written out below the table.

#include "interface/pltie/tie_map.h"

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "interface/pltie/tie_shares.h"
#include "interface/pltie/tie_table.h"
#include "kernel/ace/ace_attach.h"
#include "kernel/ace/ace_exception.h"
#include "kernel/tera/measure/tera_word.h"
#include "kernel/tera/text/tera_charset.h"
#include "kernel/tera/text/tera_map.h"
#include "kernel/tera/text/tera_map_config.h"
#include "kernel/tera/text/tera_utf.h"
#include "support/tie/tie_define.h"
#include "support/tie/tie_module.h"
#include "support/tie/tie_option.h"
#include "support/tie/tie_registry.h"

// Lets a Tcl script build character maps and apply them to strings: a TeraMapConfig collects
// tokens and mappings, compile turns it into a TeraMap, and the map's commands then normalise,
// compare or search text. Maps the script owns are entered in one process-wide share table, so
// other code can hold a map on after the script has deleted its handle. Configurations have no
// shares and are deleted outright. The debug map stays outside the table: it is built once, on
// first use, and lives as long as the process. Text that may contain Tcl's encoded NUL is cut by
// kernel_text before the kernel reads it.
TIE_MODULE(tie_map_module, tie_map);

namespace {

// The table is made by the first call, and the language runs that initialiser once even when
// several threads arrive together. Code that runs during static initialisation can therefore use
// it whatever the order of the source files.
TieShares<const TeraMap>& shares() {
  static auto* s = new TieShares<const TeraMap>;  // never destroyed: keepers may outlive it
  return *s;
}

}  // namespace

// Returns its argument so that a row can make, register and answer a map in one expression. Once
// registered, a map must not be deleted directly: tie_map_release gives up the script's share, and
// the last holder frees it.
TeraMap* tie_map_own(TeraMap* map) {
  shares().own(map);
  return map;
}

// Asks the table and makes no copy. For a map that the table does not own this gives no hold on
// its lifetime; a caller that must outlast the lender uses tie_map_keep.
std::shared_ptr<const TeraMap> tie_map_share(const TeraMap* map) {
  return shares().share(map);
}

// For a map that has to stay valid after the command. Null, maps owned by the table and the debug
// map need no copy. Another map belongs to a lender who may free it, so the caller gets a private
// copy, taken as the map is now: later changes to the original do not show in it, and its address
// differs from the argument's.
std::shared_ptr<const TeraMap> tie_map_keep(const TeraMap* map) {
  if (!map || shares().owned(map) || map == tie_debug_map()) return shares().share(map);
  // A negative return from copy means failure. The exception then frees the partly filled map
  // through its shared pointer, so the caller gets either a complete copy or none.
  auto copy = std::make_shared<TeraMap>();
  if (copy->copy(map) < 0) throw AceException("TeraMap", "the lent character map cannot be copied");
  return copy;
}

// Ownership by the table is the test for write access. The debug map, which every interpreter
// shares, and maps lent by the kernel answer false, so a change cannot reach users who do not
// expect it.
bool tie_map_writable(const TeraMap* map) {
  return shares().owned(map);
}

// Also called for maps that were never in the table, because ~TeraMap passes on whatever map its
// handle named. For those nothing may be freed.
bool tie_map_release(const TeraMap* map) {
  return shares().release(map);
}

const TeraMap* tie_debug_map() {
  // Made on first use, when every charset and Unicode table of the kernel is initialised.
  static const TeraMap* const map = [] {
    // The configuration lives on the stack and is gone when the lambda returns. That works because
    // the compiled map does not refer back to it.
    TeraMapConfig config("utf-8");
    config.set_tokens(nullptr);
    config.map_upper();
    config.deaccentuate();
    // The target comes first and the set of source characters second. Each of the five characters
    // . - / ; ' is mapped to a blank, so "a-b" and "a/b" are both read as "a b".
    config.set_map(" ", ".-/;'");
    // The map is deliberately not passed to tie_map_own, as the compile command does: a share in
    // the table would let one script's ~TeraMap free a map that other interpreters use.
    return config.compile();
  }();
  return map;
}

namespace {

constexpr int kOpt = TieHandle::kOptionValue;
constexpr int kOptional = TieHandle::kOptional;
constexpr int kRequired = TieHandle::kRequired;

// Tcl writes a NUL inside a string as the bytes C0 80; the kernel reads C strings, so the text
// it is meant to see ends where that NUL stands.
const char* kernel_text(const char* s, AceAttach* pool) {
  // Null passes through, so an optional argument that was left out, such as token_set, still
  // reaches the kernel as null.
  if (!s) return s;
  // A plain byte search is enough, because C0 does not occur in valid UTF-8 and the pair therefore
  // cannot be part of another character.
  const char* nul = std::strstr(s, "\xC0\x80");
  // Text without the pair is returned as it is, without a copy, and then lives only as long as the
  // argument it came from.
  if (!nul) return s;
  // The room is for the bytes before the pair and a terminator. For "ab", C0 80, "cd" the
  // difference is 2, so 3 bytes are allocated, 2 are copied and copy[2] ends the string: the
  // kernel sees "ab". The pool frees the copy.
  auto* copy = static_cast<char*>(pool->alloc(nul - s + 1));
  std::memcpy(copy, s, nul - s);
  copy[nul - s] = 0;
  return copy;
}
// The form the rows use: it looks the argument up by name and puts a copy, if one is needed, in
// the call's own pool. The result must not be stored in anything that outlives the command.
const char* kernel_text(TieCall& c, TieName k) {
  return kernel_text(c.s(k), &c.h.pool);
}

// The languages with their single-byte charsets; searched in order, so a code that several
// rows share ("eu", "l1") finds the first.
struct Language {
  const char* name;
  const char* code;
  const char* charset;
};
// The order of the rows is part of the behaviour. "eu" stands for Baltic, Basque and Euro and
// finds Baltic's iso8859-4; "l1" stands for Latin1, Latin2 and Latin3 and finds iso8859-1. The
// later rows are reached only by their full names, and a new row that reuses a code belongs behind
// the existing ones. pl_get_languages lists the names in this order too.
const Language kLanguages[] = {
    {"Afrikaans", "af", "iso8859-1"},    {"Albanian", "sq", "iso8859-1"},
    {"Arabic", "ar", "iso8859-6"},       {"Baltic", "eu", "iso8859-4"},
    {"Basque", "eu", "iso8859-1"},       {"Bulgarian", "bg", "iso8859-5"},
    {"Byelorussian", "be", "iso8859-5"}, {"Cyrillic", "cy", "iso8859-5"},
    {"Catalan", "ca", "iso8859-1"},      {"Croatian", "hr", "iso8859-2"},
    {"Czech", "cs", "iso8859-2"},        {"Danish", "da", "iso8859-1"},
    {"Dutch", "nl", "iso8859-1"},        {"English", "en", "iso8859-1"},
    {"Esperanto", "eo", "iso8859-3"},    {"Estonian", "et", "iso8859-15"},
    {"Euro", "eu", "iso8859-15"},        {"Faroese", "fo", "iso8859-1"},
    {"Finnish", "fi", "iso8859-1"},      {"French", "fr", "iso8859-1"},
    {"Galician", "gl", "iso8859-1"},     {"German", "de", "iso8859-1"},
    {"Greek", "el", "iso8859-7"},        {"Hebrew", "iw", "iso8859-8"},
    {"Hungarian", "hu", "iso8859-2"},    {"Icelandic", "is", "iso8859-1"},
    {"Inuit", "in", "iso8859-10"},       {"Irish", "ga", "iso8859-1"},
    {"Italian", "it", "iso8859-1"},      {"Lapp", "lap", "iso8859-10"},
    {"Latin1", "l1", "iso8859-1"},       {"Latin2", "l1", "iso8859-2"},
    {"Latin3", "l1", "iso8859-3"},       {"Latin9", "l9", "iso8859-15"},
    {"Latvian", "lv", "iso8859-13"},     {"Lithuanian", "lt", "iso8859-13"},
    {"Macedonian", "mk", "iso8859-5"},   {"Maltese", "mt", "iso8859-3"},
    {"Norwegian", "no", "iso8859-1"},    {"Polish", "pl", "iso8859-2"},
    {"Portuguese", "pt", "iso8859-1"},   {"Romanian", "ro", "iso8859-2"},
    {"Russian", "ru", "iso8859-5"},      {"Scottish", "gd", "iso8859-1"},
    {"Serbian-cyr", "src", "iso8859-5"}, {"Serbian-lat", "srl", "iso8859-2"},
    {"Slovak", "sk", "iso8859-2"},       {"Slovenian", "sl", "iso8859-2"},
    {"Spanish", "es", "iso8859-1"},      {"Swedish", "sv", "iso8859-1"},
    {"Thai", "th", "iso8859-11"},        {"Turkish", "tr", "iso8859-9"},
    {"Ukrainian", "uk", "iso8859-5"},    {"Western", "", "iso8859-1"},
};

// Both the name and the code are compared exactly, including case: "Polish" and "pl" give
// iso8859-2, while "polish" matches nothing and falls through to the default.
const char* select_charset(const char* language) {
  for (const Language& l : kLanguages)
    if (std::strcmp(l.name, language) == 0 || std::strcmp(l.code, language) == 0) return l.charset;
  // An unknown language is not an error. The caller cannot tell this answer from that of a
  // language whose row names the same charset.
  return "iso8859-1";
}

// One string per token, token 0 first: the bytes 0..249 whose entry is that plain token, in
// ascending order. Entries of specials, sequences and multi-byte leads name no token.
Tcl_Obj* token_classes(const TeraMap* map) {
  // A count of zero or less gives an empty vector. Without the test a negative count would turn
  // into a huge unsigned size.
  std::vector<std::string> classes(map->num_tokens > 0 ? map->num_tokens : 0);
  for (int b = 0; b < 250; ++b) {
    uint32_t entry = map->token_map[b];
    // The comparison with the size keeps the write inside the vector if an entry names a token
    // beyond num_tokens. Entry 0 is skipped, so the first string stays empty. With 3 tokens, where
    // "A" and "a" have entry 1 and "b" has entry 2, the classes are an empty string, "Aa" and "b".
    if (entry > 0 && entry < 250 && entry < classes.size())
      classes[entry].push_back(static_cast<char>(b));
  }
  Tcl_Obj* list = Tcl_NewListObj(0, nullptr);
  // Empty classes are appended as well. Leaving them out would shift the later ones, and a
  // position in the list would no longer be the token's number.
  for (const std::string& c : classes)
    Tcl_ListObjAppendElement(nullptr, list, Tcl_NewStringObj(c.data(), static_cast<int>(c.size())));
  return list;
}

Tcl_Obj* localize(TieCall& c, const TeraMap* map, const char* string, const char* text,
                  bool decompose) {
  // Both positions start at -1, so the list holds defined numbers even if the kernel sets neither.
  int from = -1, to = -1;
  // The kernel wants the text first and the string sought second, the reverse of this function's
  // parameters and of the command's words. Both are const char*, so the compiler would not notice
  // a swap.
  map->localize(text, string, &from, &to);
  Tcl_Obj* list = Tcl_NewListObj(0, nullptr);
  Tcl_ListObjAppendElement(nullptr, list, Tcl_NewIntObj(from));
  Tcl_ListObjAppendElement(nullptr, list, Tcl_NewIntObj(to));
  if (decompose) {
    // A part that cut leaves unset stays null and is turned into an empty string below, so a
    // decomposed answer has five elements in every case: two positions and three parts.
    char* parts[3] = {nullptr, nullptr, nullptr};
    // The parts are allocated in the call's pool. Tcl_NewStringObj copies them, so the list does
    // not depend on the pool afterwards.
    map->cut(text, from, to, &c.h.pool, &parts[0], &parts[1], &parts[2], false);
    for (char* p : parts) Tcl_ListObjAppendElement(nullptr, list, Tcl_NewStringObj(p ? p : "", -1));
  }
  return list;
}

// The flag bits of complex_mappings, in the order of their declaration.
enum ComplexFlag {
  // The values are bit numbers, not masks. The row of complex_mappings gives the same names to
  // tie_flag, and the function tests 1 << f, so both sides follow if the order changes. kMapSpaces
  // is 4, for instance, and its mask is 16.
  kMapUpper,
  kMapAccents,
  kExpandUmlauts,
  kAlphaToDigits,
  kMapSpaces,
  kExpandAccents,
  kExpandCompat,
  kAnyToLatin,
  kMapWhitespaces,
};

// The families run in a fixed order whatever the order of the flags; the compatibility
// characters come twice, the second time for what the script transliteration gave.
int complex_mappings(TeraMapConfig* config, int flags) {
  auto on = [flags](ComplexFlag f) { return (flags & (1 << f)) != 0; };
  if (on(kMapUpper)) config->map_upper();
  if (on(kMapSpaces)) config->map_spaces();
  if (on(kMapWhitespaces)) config->map_whitespaces();
  if (on(kAlphaToDigits)) config->map_digits();
  if (on(kExpandCompat)) config->expand_compat();
  if (on(kMapAccents)) config->deaccentuate();
  if (on(kExpandAccents)) config->expand_accents();
  if (on(kAnyToLatin)) config->any_to_latin();
  if (on(kExpandCompat)) config->expand_compat();
  if (on(kExpandUmlauts)) config->expand_umlauts();
  // The return values of the single mappings are dropped and the answer is 0 in every case,
  // whereas the commands made by CONFIG_FAMILY answer with what their method returned.
  return 0;
}

// The cast keeps bytes above 127 positive where plain char is signed. Null and an empty string
// both give 0. Further characters are ignored, so "[" and "[x" both give 91, and a multi-byte
// UTF-8 character gives only its lead byte.
int first_byte(const char* s) {
  return s ? static_cast<unsigned char>(s[0]) : 0;
}

// Expands to a whole row for a mapping method that takes no arguments and whose return value can
// serve as the reply. cmd has to be a string literal, since it is joined to the prefix by literal
// concatenation: "map_upper" becomes "TeraMapConfig::map_upper". Mappings whose command answers a
// fixed 0, such as map_currency, have rows of their own.
#define CONFIG_FAMILY(cmd, method, help_text)                                                    \
  {                                                                                              \
    .name = "TeraMapConfig::" cmd, .args = {tie_obj<TeraMapConfig>("obj"), tie_help(help_text)}, \
    .call = [](TieCall& c) -> TieReply { return c.obj<TeraMapConfig>("obj")->method(); }         \
  }

// A row without .answer replies with an integer. Where a negative number has to reach the script
// as a value, as in map_specials, alt_len and compare, the row sets .error_switch to false; a new
// command of that sort needs the same.
const TieRow kRows[] = {
    // ---- TeraMapConfig
    {.name = "TeraMapConfig",
     .args = {tie_string("charset", kOptional, "utf-8"),
              tie_help("Constructs a TeraMapConfigure struture.")},
     .answer = TieAnswer::kHandle,
     .call = [](TieCall& c) -> TieReply { return TeraMapConfig::for_charset(c.s("charset")); },
     .answer_type = tie_type_name<TeraMapConfig*>(),
     .timer = "TeraMapConfig_new"},
    tie_ident_row<TeraMapConfig>("TeraMapConfig::ident"),
    {.name = "~TeraMapConfig",
     .args = {tie_obj<TeraMapConfig>("object", kRequired, TieHandle::kOwnedOnly)},
     .answer = TieAnswer::kEmpty,
     .call = [](TieCall& c) -> TieReply {
       // The handle is forgotten before the object is freed, so at no time does it name freed
       // memory, and a later object at the same address meets no stale entry. The direct delete is
       // right only because configurations are not entered in the share table.
       tie_erase(c.obj<TeraMapConfig>("object"));
       delete c.obj<TeraMapConfig>("object");
       return TieReply::none();
     }},
    {.name = "TeraMapConfig::set_tokens",
     .args = {tie_obj<TeraMapConfig>("obj"), tie_help("initialize using single-byte codes."),
              tie_string("token_set", kOptional, nullptr)},
     .call = [](TieCall& c) -> TieReply {
       // A token_set that was left out goes to the kernel as null, as it does for the debug map.
       // The kernel's return value becomes the answer here, unlike in set_map below.
       return c.obj<TeraMapConfig>("obj")->set_tokens(kernel_text(c, "token_set"));
     }},
    {.name = "TeraMapConfig::set_map",
     .args = {tie_obj<TeraMapConfig>("obj"),
              tie_help("Sets a token mapping.\n\t-to    character sequence to map the source "
                       "character into\n\t-from  set of character to be mapped"),
              tie_string("to"), tie_string("from")},
     .call = [](TieCall& c) -> TieReply {
       c.obj<TeraMapConfig>("obj")->set_map(kernel_text(c, "to"), kernel_text(c, "from"));
       return 0;
     }},
    CONFIG_FAMILY("map_upper", map_upper,
                  "Creates a mapping from lower to upper case characters.\nThe map_upper method "
                  "subsumes all mappings that are necessary for\nmapping standard lower case "
                  "characters to the tokens of its\ncorresponding uppercase characters. Unicode "
                  "case mappings are used\nindependent from index encoding.\nUsually the "
                  "uppercase characters are specified as tokens.  There is\nno need to do the "
                  "reverse (mapping everything to lowercase), since\nthis adds no "
                  "functionality."),
    CONFIG_FAMILY("map_lower", map_lower,
                  "Maps uppercase characters to their lowercase equivalents defined by\nUnicode "
                  "case mappings."),
    CONFIG_FAMILY("deaccentuate", deaccentuate,
                  "Creates mapping of all accented characters to un-accented characters.\nThis "
                  "routine maps lower and uppercase accented characters\nto its corresponding "
                  "unaccented characters."),
    CONFIG_FAMILY("expand_accents", expand_accents,
                  "Creates mapping of all accented characters to a un-accented character\nand up "
                  "the three accents."),
    CONFIG_FAMILY("expand_compat", expand_compat,
                  "Creates mapping of all compatibility characters to the normal equivalent\n"
                  "character representations."),
    CONFIG_FAMILY("any_to_latin", any_to_latin,
                  "Romanize non-Latin scripts, i.e. replace non-Latin letters\nby Latin "
                  "equivalents (letters or character sequences).\nThe following scripts are "
                  "supported:\n - Greek\n - Cyrillic\n - Arabic\n - Hebrew\nNote that the Latin "
                  "equivalents may contain accented characters.\nConsequently, this mapping "
                  "method should be combined with \"deaccentuate\"\nor \"expand_accents\""),
    {.name = "TeraMapConfig::map_currency",
     .args = {tie_obj<TeraMapConfig>("obj"),
              tie_help("Creates special mappings using single-byte codes\nfor commmon currency "
                       "characters.")},
     .call = [](TieCall& c) -> TieReply {
       c.obj<TeraMapConfig>("obj")->map_currency();
       return 0;
     }},
    CONFIG_FAMILY("map_spaces", map_spaces, "maps several separators to blank."),
    CONFIG_FAMILY("map_whitespaces", map_whitespaces,
                  "Maps control characters and whitespaces to blank."),
    {.name = "TeraMapConfig::expand_umlauts",
     .args = {tie_obj<TeraMapConfig>("obj"),
              tie_help("Creates mapping of accented (ISO) characters to un-accented characters.\n"
                       "Sofar only german umlauts are expanded by this function")},
     .call = [](TieCall& c) -> TieReply {
       c.obj<TeraMapConfig>("obj")->expand_umlauts();
       return 0;
     }},
    {.name = "TeraMapConfig::compile",
     .args = {tie_obj<TeraMapConfig>("obj"),
              tie_help("Finalize the configuration.\nInternal structures from the configuration "
                       "are compiled into a TeraMap object.\nThe ready-to-use TeraMap object will "
                       "be returned and this TeraMapConfig object\nmay then be savely "
                       "destructed.")},
     .answer = TieAnswer::kHandle,
     .call = [](TieCall& c) -> TieReply {
       // The new map is registered before the script sees its handle, so ~TeraMap and tie_map_keep
       // treat it as the script's own from the start. The configuration is not used up: it keeps
       // its handle and needs its own ~TeraMapConfig.
       return tie_map_own(c.obj<TeraMapConfig>("obj")->compile());
     },
     .answer_type = tie_type_name<TeraMap*>()},
    {.name = "TeraMapConfig::add_token",
     .args = {tie_obj<TeraMapConfig>("obj"),
              tie_help("Adds a new token at the specified pos,\nunless the specified token is set "
                       "to NO_TOKEN."),
              tie_string("token")},
     .call = [](TieCall& c) -> TieReply {
       c.obj<TeraMapConfig>("obj")->add_token(kernel_text(c, "token"));
       return 0;
     }},
    {.name = "TeraMapConfig::map_glob_chars",
     .args = {tie_obj<TeraMapConfig>("obj"),
              tie_help("setting mapping for default glob style character set \"[]?*\".\nonly if "
                       "not yet a valid mapping exists.\nalways clears the alias separator as "
                       "token.")},
     .call = [](TieCall& c) -> TieReply {
       c.obj<TeraMapConfig>("obj")->map_glob_chars(true);
       return 0;
     }},
    {.name = "TeraMapConfig::map_globs",
     .args = {tie_obj<TeraMapConfig>("obj"),
              tie_help("setting mapping for specific glob style character.\nIn addtion to the "
                       "default set you can set '|' as word separator\nor '!' as character "
                       "segmentation separator (e.g. \"m!in\").\n"),
              tie_string("globset")},
     .call = [](TieCall& c) -> TieReply {
       c.obj<TeraMapConfig>("obj")->map_globs(kernel_text(c, "globset"));
       return 0;
     }},
    // -1 (brackets that do not fit) is an answer, not an error.
    {.name = "TeraMapConfig::map_specials",
     .args = {tie_obj<TeraMapConfig>("obj"),
              tie_help("setting mapping for special tokens.\nsetting alt_start to a bracket open "
                       "will automatically choose the corresponding closing bracket"),
              tie_string("-alt_start", kOpt, ""), tie_string("-alt_stop", kOpt, ""),
              tie_string("-wildcard", kOpt, ""), tie_string("-wildseq", kOpt, ""),
              tie_string("-word_sep", kOpt, ""), tie_string("-alt_seg", kOpt, "")},
     .call = [](TieCall& c) -> TieReply {
       // Each special is a single byte, so only the first byte of an option's value counts:
       // "-wildcard ?" passes 63. All six parameters are plain integers, and a changed order here
       // would compile without a warning and assign the wrong roles.
       return c.obj<TeraMapConfig>("obj")->map_specials(
           first_byte(c.s("-alt_start")), first_byte(c.s("-alt_stop")),
           first_byte(c.s("-wildcard")), first_byte(c.s("-wildseq")), first_byte(c.s("-word_sep")),
           first_byte(c.s("-alt_seg")));
     },
     .error_switch = false},
    {.name = "TeraMapConfig::complex_mappings",
     .args = {tie_obj<TeraMapConfig>("obj"),
              tie_help("Configure all mappings in one step, with specified encoding.Flags:\n(0) "
                       "means do not map\n(1) means do map"),
              tie_flag("-map_upper", kMapUpper), tie_flag("-map_accents", kMapAccents),
              tie_flag("-expand_umlauts", kExpandUmlauts),
              tie_flag("-alpha_to_digits", kAlphaToDigits), tie_flag("-map_spaces", kMapSpaces),
              tie_flag("-expand_accents", kExpandAccents),
              tie_flag("-expand_compatibility", kExpandCompat),
              tie_flag("-any_to_latin", kAnyToLatin),
              tie_flag("-map_whitespaces", kMapWhitespaces)},
     .call = [](TieCall& c) -> TieReply {
       // c.flags has one bit for each flag given, at the number stated in tie_flag: "-map_upper
       // -map_spaces" gives 1 + 16 = 17. Without a flag it is 0 and the configuration stays as it
       // is.
       return complex_mappings(c.obj<TeraMapConfig>("obj"), c.flags);
     }},

    // ---- TeraMap
    {.name = "TeraMap",
     .args = {tie_help("Constructs a TeraMap.")},
     .answer = TieAnswer::kHandle,
     .call = [](TieCall&) -> TieReply { return tie_map_own(new TeraMap); },
     .answer_type = tie_type_name<TeraMap*>(),
     .timer = "TeraMap_new"},
    tie_ident_row<TeraMap>("TeraMap::ident"),
    // Maps lent by their owner are refused. A map the script holds a share of loses it (a
    // keeper may hold it on); the handle of any other map (the debug map, the map a scripted
    // method enters for its routines) is only forgotten: such a map is never the script's.
    {.name = "~TeraMap",
     .args = {tie_obj<TeraMap>("object", kRequired, TieHandle::kOwnedOnly)},
     .answer = TieAnswer::kEmpty,
     .call = [](TieCall& c) -> TieReply {
       TeraMap* map = c.obj<TeraMap>("object");
       // The handle is erased while the address is still valid, since the release that follows may
       // free the map. There is no delete here, as a keeper may still hold a share.
       tie_erase(map);
       tie_map_release(map);
       return TieReply::none();
     }},
    {.name = "TeraMap::print",
     .args = {tie_obj<TeraMap>("obj"), tie_help("Write some stats to stdout."),
              tie_obj<AceReporter>("-report", kOpt)},
     .call = [](TieCall& c) -> TieReply {
       // Without a reporter the kernel writes to the null reporter: nothing.
       return c.obj<TeraMap>("obj")->print(c.obj<AceReporter>("-report"));
     }},
    {.name = "TeraMap::tok_len",
     .args = {tie_obj<TeraMap>("obj"), tie_help("Returns the length of the mapped string."),
              tie_flag("-no_glob", 0), tie_string("word")},
     .call = [](TieCall& c) -> TieReply {
       // -no_glob is the only flag of this row and has bit 0, so any nonzero value means it was
       // given. The other map commands with a single flag, -decompose included, test it the same
       // way.
       return c.obj<TeraMap>("obj")->tok_len(kernel_text(c, "word"), c.flags != 0);
     }},
    {.name = "TeraMap::alt_len",
     .args = {tie_obj<TeraMap>("obj"),
              tie_help("This routine returns the length of a string that may include local\n"
                       "character alternatives like the ones returns from tera_synchronize.\nIf "
                       "brackets are unbalanced, produces an error -1\n"),
              tie_flag("-no_glob", 0), tie_string("string")},
     .call = [](TieCall& c) -> TieReply {
       return c.obj<TeraMap>("obj")->alt_len(kernel_text(c, "string"), c.flags != 0);
     },
     .error_switch = false},
    {.name = "TeraMap::compare",
     .args = {tie_obj<TeraMap>("obj"),
              tie_help("Compares to strings using the character map.\nThe character map is "
                       "applied to all characters before evaluation.\nno_glob is a flag for "
                       "ignoring special meaning of \"[]?\"."),
              tie_flag("-no_glob", 0), tie_string("s1"), tie_string("s2")},
     .call = [](TieCall& c) -> TieReply {
       return c.obj<TeraMap>("obj")->compare(kernel_text(c, "s1"), kernel_text(c, "s2"),
                                             c.flags != 0);
     },
     .error_switch = false},
    {.name = "TeraMap::contains",
     .args = {tie_obj<TeraMap>("obj"),
              tie_help("Checks, whether part is in string using the map.\nno_glob is a flag for "
                       "ignoring special meaning of \"[]?\"."),
              tie_flag("-no_glob", 0), tie_string("part"), tie_string("whole")},
     .call = [](TieCall& c) -> TieReply {
       // The part sought comes before the text searched, both in the command and in the kernel's
       // method; TeraMap's localize takes them the other way round.
       return c.obj<TeraMap>("obj")->contains(kernel_text(c, "part"), kernel_text(c, "whole"),
                                              c.flags != 0);
     }},
    {.name = "TeraMap::localize",
     .args = {tie_obj<TeraMap>("obj"),
              tie_help("This function localizes string in text using a mapping\nIt returns a list "
                       "of numbers: from-position, to-position\nand optionally -decompose adds the "
                       "three parts of the string to the result list\n"),
              tie_flag("-decompose", 0), tie_string("string"), tie_string("text")},
     .answer = TieAnswer::kList,
     .call = [](TieCall& c) -> TieReply {
       return localize(c, c.obj<TeraMap>("obj"), kernel_text(c, "string"), kernel_text(c, "text"),
                       c.flags != 0);
     }},
    {.name = "TeraMap::normalize",
     .args = {tie_obj<TeraMap>("obj"),
              tie_help("This function normalizes a string according to the given mapping.\n\t"
                       "-no_glob ignore the special meaning of \"[]?\"."),
              tie_flag("-no_glob", 0), tie_string("string")},
     .answer = TieAnswer::kString,
     .call = [](TieCall& c) -> TieReply {
       // The normalised string is built in the call's pool and is valid only as long as that pool,
       // so the reply has to be turned into a Tcl value before the call ends.
       return c.obj<TeraMap>("obj")->normalize(kernel_text(c, "string"), c.flags != 0, &c.h.pool);
     }},
    {.name = "TeraMap::get_token_classes",
     .args = {tie_obj<TeraMap>("obj"),
              tie_help("Returns a list containing all maps, which include token mappings,\nand its "
                       "mapped characters")},
     .answer = TieAnswer::kList,
     .call = [](TieCall& c) -> TieReply { return token_classes(c.obj<TeraMap>("obj")); }},

    // ---- the tables and the debug map
    {.name = "pl_get_languages",
     .args = {tie_help("Returns a list of all languages.")},
     .answer = TieAnswer::kList,
     .call = [](TieCall&) -> TieReply {
       // A new list is built for each call, because the reply hands it to the interpreter, where a
       // script may go on to change it.
       Tcl_Obj* list = Tcl_NewListObj(0, nullptr);
       for (const Language& l : kLanguages)
         Tcl_ListObjAppendElement(nullptr, list, Tcl_NewStringObj(l.name, -1));
       return list;
     },
     .timer = "pl_get_languages"},
    {.name = "pl_select_charset",
     .args = {tie_help("Returns the corresponding charset of the given language."),
              tie_string("language")},
     .answer = TieAnswer::kString,
     .call = [](TieCall& c) -> TieReply { return select_charset(c.s("language")); },
     .timer = "pl_select_charset"},
    {.name = "pl_get_charsets",
     .args = {tie_help("Returns a list of all charsets.")},
     .answer = TieAnswer::kList,
     .call = [](TieCall&) -> TieReply {
       Tcl_Obj* list = Tcl_NewListObj(0, nullptr);
       // The kernel's array ends with a null pointer, which is the only thing that stops the loop.
       for (const char* const* n = tera_all_charsets(); *n; ++n)
         Tcl_ListObjAppendElement(nullptr, list, Tcl_NewStringObj(*n, -1));
       return list;
     },
     .timer = "pl_get_charsets"},
    // The process's one debug map: every interpreter's.
    {.name = "get_debug_map",
     .args = {tie_help("gets a standard map for quick testing of functions that need a map")},
     .answer = TieAnswer::kShared,
     .call = [](TieCall&) -> TieReply { return tie_debug_map(); },
     .answer_type = tie_type_name<TeraMap*>(),
     .timer = "get_debug_map"},
};
TIE_ROWS(tie_map_module, kRows);

}  // namespace

// A list argument, read into the pool.
TIE_DEFINE(tie_map_module, cmd_TeraMap_make_teaser, "TeraMap::make_teaser") {
  // The option objects below are static, are made on the first call only and hold the addresses of
  // these variables. The variables have to be static for that reason: with locals, the second call
  // would write through pointers into a stack frame that no longer exists.
  static const char* pre = "";
  static const char* post = "";
  static int length = -1;
  static int fragment = 15;
  TeraMap* map = h.handle_arg<TeraMap>("obj", TieHandle::kRequired);
  TIE_HELP("Generate a teaser by marking words in text and shrinking parts in between.\n");
  // Each default is stated twice, in the variable and in its option, for instance 15 for
  // -fragment. The two have to stay equal.
  static TypeOption<const char*> pre_option("", &pre, "-pre", &command.options);
  static TypeOption<const char*> post_option("", &post, "-post", &command.options);
  static TypeOption<int> length_option(-1, &length, "-length", &command.options);
  static TypeOption<int> fragment_option(15, &fragment, "-fragment", &command.options);
  h.opt("-pre", &pre_option);
  h.opt("-post", &post_option);
  h.opt("-length", &length_option);
  h.opt("-fragment", &fragment_option);
  // The positional words are taken in the order of these calls, so text comes before word_objs on
  // the command line. Swapping the two statements would change the command's syntax.
  const char* text = h.arg("text", TieHandle::kRequired, static_cast<const char*>(nullptr));
  const char** words = h.arg("word_objs", TieHandle::kRequired, static_cast<const char**>(nullptr));
  // The arguments may be used only behind this line. If parsing failed, or the call was not meant
  // to run the command, they need not hold usable values.
  if (h.done()) return h.error;
  int n = 0;
  // The array ends with a null pointer. The loop counts its words and at the same time replaces
  // each by its cut form: for {red blue} n ends as 2, and a null array leaves it at 0. Only the
  // pool's array of pointers is overwritten, not the script's list.
  for (; words && words[n]; ++n) words[n] = kernel_text(words[n], &h.pool);
  return h.result(TeraWord::make_teaser(kernel_text(text, &h.pool), n, words, map, pre, post,
                                        length, fragment, &h.pool));
}

// The kernel trusts `first`: a start outside the charset's bytes is refused here.
TIE_DEFINE(tie_map_module, cmd_pl_get_tokenset, "pl_get_tokenset", "pl_get_tokenset") {
  // Targets of the static options below, and static for the same reason as in make_teaser.
  static int start = 32;
  static int no_identity = 0;
  static int no_range = 0;
  TIE_HELP(
      "Suggesting string that can be used as a template for tokensets.\nI lists all unicodes "
      "from the given charset starting at ascii 32 going to 255.\nReturns an alphabet "
      "string in UTF-8.");
  static TypeOption<int> start_option(32, &start, "-start", &command.options);
  static FlagOption identity_option(0, &no_identity, "-no_identity", &command.options);
  static FlagOption range_option(0, &no_range, "-no_range", &command.options);
  h.opt("-start", &start_option);
  h.opt("-no_identity", &identity_option);
  h.opt("-no_range", &range_option);
  const char* charset = h.arg("charset", TieHandle::kRequired, static_cast<const char*>(nullptr));
  // This test has to stand before h.done(), which then sees the error and ends the command ahead
  // of the kernel call. It is skipped if an error is already present, so the first message is
  // kept. 256, one past the last byte value, is still accepted; -1 and 257 are refused.
  if (h.mode == TieHandle::kNormal && !h.error && (start < 0 || start > 256)) {
    // Named at the option's value word, as the framework names a word it cannot convert.
    for (int i = 1; i + 1 < h.objc; ++i)
      if (std::strcmp(Tcl_GetString(h.objv[i]), "-start") == 0) h.position = i + 1;
    // The position has to be set before the error is raised. In "pl_get_tokenset -start 300 utf-8"
    // the option is word 1, so the position is 2, the word 300. If -start is given twice, the
    // search does not stop at the first and the last one is named.
    h.error_cond("-start", "Value outside 0..256 for");
  }
  if (h.done()) return h.error;
  return h.result(TeraUtf::get_tokenset(charset, &h.pool, start, no_identity != 0, no_range != 0));
}

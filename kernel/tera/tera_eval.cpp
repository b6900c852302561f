// Matching modes and scoring models: names, model functions, settings and start-up tables.

#include "kernel/tera/tera_eval.h"

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <stdexcept>

#include "kernel/ace/ace_reporter.h"

namespace {

// One row of the mode table; `get_mode` and `get_default_model` hand out `default_model` when the
// caller names a mode but no model.
struct ModeInfo {
  const char* name;
  TeraEval::Model default_model;
  const char* description;
};

// Indexed by mode number.
constexpr ModeInfo kModes[TeraEval::kNumModes] = {
    {"EXACT", TeraEval::MAXIMUM, "exact string comparison"},
    {"LEVENSHTEIN", TeraEval::MAXIMUM, "full levenshtein distance of complete words"},
    {"PREFIX", TeraEval::SHORT, "query is a prefix of an entry"},
    {"SUFFIX", TeraEval::SHORT, "query is a suffix of an entry"},
    {"FACTOR", TeraEval::SHORT, "query is a factor of an entry using levenshtein"},
    {"COVER", TeraEval::LONG, "query is a cover of an entry using levenshtein"},
    {"CLOSE", TeraEval::LONG, "query has an entry as closing phrase"},
    {"EXTEND", TeraEval::LONG, "query is the extension of an entry starting at the left"},
    {"POSITION", TeraEval::MAXIMUM, "counting at correct position"},
    {"BIPOS", TeraEval::MAXIMUM, "monograms at positions plus/minus one"},
    {"SEQ", TeraEval::MAXIMUM, "longest common subsequence mode"},
    {"BISEQ", TeraEval::MAXIMUM, "sequential mode (sequences of inserts cost 1)"},
    {"WILDCARD", TeraEval::QUERY, "like EXACT with multiple inner wildcard tokens"},
    {"FRONT", TeraEval::PARTIAL, "switching between PREFIX and EXTEND on demand"},
    {"BACK", TeraEval::PARTIAL, "switching between SUFFIX and CLOSE on demand"},
    {"MID", TeraEval::PARTIAL, "switching between FACTOR and COVER on demand"},
    {"BIGRAMS", TeraEval::MAXIMUM, "finding partial sequences via bigrams"},
    {"SUBSET", TeraEval::QUERY, "match query in entry with block edit"},
    {"SUPERSET", TeraEval::ENTRY, "match entry in query with block edit"},
    {"BLOCK", TeraEval::PARTIAL, "SUBSET or SUPERSET depending on shorter string"},
    {"SUBWORD", TeraEval::ENTRY, "like BLOCKEDIT, but cost free jumps only at word boundaries"},
    {"SCAN", TeraEval::MAXIMUM, "like FACTOR, but only allow cuts at word separators"},
};

// Indexed by model number.
constexpr const char* kModelNames[TeraEval::kNumModels] = {
    "QUERY", "QUERY_RAW", "SHORT",     "EM_QUERY", "MEAN",    "EM_ENTRY",  "LONG",
    "ENTRY", "ENTRY_RAW", "UNION",     "MAXIMUM",  "MINIMUM", "PRODUCT",   "GEO",
    "ERROR", "RAW",       "REDUNDANT", "PARTIAL",  "BIAS",    "SWAP_BIAS", "VAR",
};

struct Synonym {
  const char* name;  // lower case
  int value;
};

// Tried only after every regular name has failed, so a synonym spelled like a regular name would
// never be reached.
constexpr Synonym kModeSynonyms[] = {
    {"abbrev", TeraEval::PREFIX},
    {"infix", TeraEval::FACTOR},
    {"lcs", TeraEval::SEQ},
    {"blockedit", TeraEval::BLOCK},
};

constexpr Synonym kModelSynonyms[] = {
    {"match", TeraEval::QUERY},         {"raw_query", TeraEval::QUERY_RAW},
    {"query_em", TeraEval::EM_QUERY},   {"dice", TeraEval::MEAN},
    {"entry_em", TeraEval::EM_ENTRY},   {"candidate", TeraEval::ENTRY},
    {"raw_entry", TeraEval::ENTRY_RAW}, {"jaccard", TeraEval::UNION},
    {"tanimoto", TeraEval::UNION},      {"errors", TeraEval::ERROR},
};

// Names are compared over their whole length with ASCII letters folded; blanks or any other
// extra character make a name unknown. Only the first 255 characters of a name take part.
constexpr size_t kMaxNameLength = 255;

// Folds A to Z only, independent of the locale; bytes above 127 pass unchanged, so accented
// letters stay case sensitive.
char fold(char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

// Neither pointer may be null. Both strings must end together: given "lcs" against a known "lcsx",
// the loop stops at index 3, where `known` still has a character, and the result is false.
bool same_name(const char* given, const char* known) {
  size_t i = 0;
  for (; i < kMaxNameLength && given[i] != '\0'; ++i) {
    // Testing `known[i]` for its end first keeps the loop from running past a shorter known name:
    // "SEQX" against "SEQ" fails at index 3.
    if (known[i] == '\0' || fold(given[i]) != fold(known[i])) return false;
  }
  return known[i] == '\0';
}

// Index of `name` among `count` names read through `name_of`, else its synonym's value, else -1.
template <typename NameOf, size_t S>
int find_name(const char* name, int count, NameOf name_of, const Synonym (&synonyms)[S]) {
  // The lowest matching index wins, so a name that occurs twice in a table resolves to its first
  // row.
  for (int i = 0; i < count; ++i)
    if (same_name(name, name_of(i))) return i;
  for (const Synonym& s : synonyms)
    if (same_name(name, s.name)) return s.value;
  return -1;
}

int find_mode(const char* name) {
  return find_name(
      name, TeraEval::kNumModes, [](int i) { return kModes[i].name; }, kModeSynonyms);
}

int find_model(const char* name) {
  return find_name(
      name, TeraEval::kNumModels, [](int i) { return kModelNames[i]; }, kModelSynonyms);
}

// Every upper-case name must parse back to its own number; checked at start-up.
bool names_consistent() {
  // A row whose name also stands in an earlier row makes `find_mode` return the smaller number and
  // fails the check. Modes numbered below LEVENSHTEIN are not compared.
  for (int mode = TeraEval::LEVENSHTEIN; mode < TeraEval::kNumModes; ++mode)
    if (find_mode(kModes[mode].name) != mode) return false;
  for (int model = 0; model < TeraEval::kNumModels; ++model)
    if (find_model(kModelNames[model]) != model) return false;
  return true;
}

// Number of set bits for each 13-bit value. The entry for `x >> 1` is smaller than x and therefore
// already filled: for x = 13 (binary 1101) it is t[6] = 2, plus the low bit 1 gives 3.
constexpr std::array<uint8_t, 8192> make_count() {
  std::array<uint8_t, 8192> t{};
  for (int x = 1; x < 8192; ++x) t[x] = static_cast<uint8_t>(t[x >> 1] + (x & 1));
  return t;
}

// Index of the lowest set bit for each 13-bit value, for example 2 for x = 12 (binary 1100).
constexpr std::array<uint8_t, 8192> make_first() {
  std::array<uint8_t, 8192> t{};
  // Zero has no set bit, so it gets the marker 255 and stays out of the loop below, whose search
  // would find no end.
  t[0] = 255;
  for (int x = 1; x < 8192; ++x) {
    int i = 0;
    while (((x >> i) & 1) == 0) ++i;
    t[x] = static_cast<uint8_t>(i);
  }
  return t;
}

// Mirrors the bits of a byte, bit i going to bit 7 - i: x = 6 has bits 1 and 2, which move to 6
// and 5 and give 96.
constexpr std::array<uint8_t, 256> make_flip() {
  std::array<uint8_t, 256> t{};
  for (int x = 0; x < 256; ++x) {
    int r = 0;
    for (int i = 0; i < 8; ++i)
      if (x & (1 << i)) r |= 1 << (7 - i);
    t[x] = static_cast<uint8_t>(r);
  }
  return t;
}

}  // namespace

// `constinit` makes the compiler fill these tables, so start-up code in any other source file can
// read them whatever the order of initialization.
constinit const std::array<uint8_t, 8192> TeraEval::sCount = make_count();
constinit const std::array<uint8_t, 8192> TeraEval::sFirst = make_first();
constinit const std::array<uint8_t, 256> TeraEval::sFlip = make_flip();
constinit std::atomic<int> TeraEval::sInitialized{0};

// Falls back to LEVENSHTEIN for a null name silently and for an unknown one with a message, so the
// result is a valid row of `kModes`. "abbrev" gives PREFIX and stores SHORT in `*model`.
TeraEval::Mode TeraEval::get_mode(const char* name, Model* model) {
  int mode = LEVENSHTEIN;
  if (name != nullptr) {
    int found = find_mode(name);
    if (found < 0) {
      AceReporter::use_default()->ev_wprintf("No such mode: '%s' taking default levenshtein\n",
                                             name);
    } else {
      mode = found;
    }
  }
  // Runs after a fallback too, so `*model` is set on every path and belongs to the mode returned,
  // not to the name asked for.
  if (model != nullptr) *model = kModes[mode].default_model;
  return static_cast<Mode>(mode);
}

const char* TeraEval::get_mode_name(int mode) {
  return (mode >= 0 && mode < kNumModes) ? kModes[mode].name : nullptr;
}

// A number outside the table gives MAXIMUM, the model that `get_model_enum` also gives for a null
// name.
TeraEval::Model TeraEval::get_default_model(int mode) {
  return (mode >= 0 && mode < kNumModes) ? kModes[mode].default_model : MAXIMUM;
}

const char* TeraEval::get_mode_description(int mode) {
  return (mode >= 0 && mode < kNumModes) ? kModes[mode].description : nullptr;
}

// Unlike `get_mode`, an unknown name is neither reported nor replaced: the -1 of `find_model`
// comes back cast to Model, and callers have to test for it.
TeraEval::Model TeraEval::get_model_enum(const char* name) {
  if (name == nullptr) return MAXIMUM;
  return static_cast<Model>(find_model(name));
}

const char* TeraEval::get_model_name(int model) {
  return (model >= 0 && model < kNumModels) ? kModelNames[model] : nullptr;
}

char TeraEval::get_reason_code(int reason) {
  static const char kCodes[] = "pPsSvtwa";  // index 8 is the terminating 0
  // The bound is 8 and not 7 because the array has nine elements with its terminator; reason 8
  // thus gives the same 0 as a number out of range.
  return (reason >= 0 && reason <= 8) ? kCodes[reason] : '\0';
}

// The flag is set only after the names have passed the check. Calling it again repeats the check
// and does no harm. The returned 1 lets `kLoaded` use the call as its initializer; an exception
// thrown from there, before `main`, ends the process through std::terminate.
int TeraEval::init() {
  if (!names_consistent()) throw std::runtime_error("Inconsistent mode and model names");
  sInitialized.store(1);
  return 1;
}

namespace {
// Brings the scoring layer up when the library is loaded.
const int kLoaded = TeraEval::init();
}  // namespace

/*
 * Translates call modes and alias displays between text and numbers, and keeps the edit-detect
 * table in static atomics. The text lookups are plain searches over constant arrays whose order
 * carries the numeric value. The table setters check the level, then store single cells with
 * relaxed ordering; `adjust_edit_detect_options` later lays one row over a caller's own values. No
 * lock spans a row, so a reader running beside a setter can meet a new mode with an old model.
 */
#include "kernel/dast/frame/dast_options.h"

#include <atomic>
#include <cctype>
#include <cstring>
#include <string>

#include "kernel/ace/ace_attach.h"
#include "kernel/ace/ace_error.h"
#include "kernel/ace/ace_input.h"
#include "kernel/tera/score/tera_eval.h"

namespace {

// Indexed directly by call value, so the order must follow both `DastOptions::Call` and the
// positions in `modeCode`.
const char* const kCallNames[DastOptions::kNumCalls] = {
    "empty",   "arrayop", "exact",   "complete", "approx",    "detect",
    "detect0", "detect1", "detect2", "detect3",  "detect4",   "detect5",
    "detect6", "detect7", "detect8", "detect9",  "fs_detect", "fs_complete"};

// Whole names that are not "detect…", in both cases.
struct NamedCall {
  // Both spellings are compared with strcmp, so a mixed form such as "Exact" matches neither.
  const char* upper;
  const char* lower;
  int call;
};
const NamedCall kNamedCalls[] = {{"EMPTY", "empty", DastOptions::EMPTY},
                                 {"NULL", "null", DastOptions::EMPTY},
                                 {"ARRAYOP", "arrayop", DastOptions::ARRAYOP},
                                 {"EXACT", "exact", DastOptions::EXACT},
                                 {"COMPLETE", "complete", DastOptions::COMPLETE},
                                 {"APPROX", "approx", DastOptions::APPROX},
                                 {"FS_DETECT", "fs_detect", DastOptions::FS_DETECT},
                                 {"FS_COMPLETE", "fs_complete", DastOptions::FS_COMPLETE},
                                 {"NONE", "none", DastOptions::NOOP},
                                 {"NOOP", "noop", DastOptions::NOOP}};

// The position plus one is the `AliasDisplay` value, which leaves 0 free for NOT_GIVEN.
const char* const kAliasDisplays[] = {"ALL", "FIRST", "BEST", "NONE", "EVERYTHING", "HIT"};

// The order is also the layout of each row in the table and of the array filled by
// `get_edit_detect_row`. The five columns from `kMinimum` on must stay adjacent, because
// `adjust_edit_detect_options` reaches them by offset.
enum Column { kMode, kModel, kMinimum, kDistance, kCandidates, kTranspose, kPhonetics, kColumns };
constexpr int kLevels = 10;

// Constant-initialised: the table holds its first values before any static initialiser runs.
std::atomic<int> edit_detect_settings[kLevels][kColumns] = {
    {TeraEval::SEQ, TeraEval::MAXIMUM, -1, -1, -1, 1, 1},
    {TeraEval::BLOCK, TeraEval::PARTIAL, -1, -1, -1, 1, 1},
    {TeraEval::MID, TeraEval::PARTIAL, -1, -1, -1, 1, 1},
    {TeraEval::EXTEND, TeraEval::LONG, -1, -1, -1, 1, 1},
    {TeraEval::CLOSE, TeraEval::LONG, -1, -1, -1, 1, 1},
    {TeraEval::FACTOR, TeraEval::SHORT, -1, -1, -1, 1, 1},
    {TeraEval::SUFFIX, TeraEval::SHORT, -1, -1, -1, 1, 1},
    {TeraEval::POSITION, TeraEval::MAXIMUM, -1, -1, -1, 1, 1},
    {TeraEval::SUBSET, TeraEval::QUERY, -1, -1, -1, 1, 1},
    {TeraEval::SUPERSET, TeraEval::ENTRY, -1, -1, -1, 1, 1},
};

// `get` and `put` index the table unchecked, so each public function must establish a valid level
// before it calls them.
bool good_level(int level) {
  return level >= 0 && level < kLevels;
}

int get(int level, Column column) {
  return edit_detect_settings[level][column].load(std::memory_order_relaxed);
}

void put(int level, Column column, int value) {
  edit_detect_settings[level][column].store(value, std::memory_order_relaxed);
}

int set_value(int level, Column column, int value) {
  if (!good_level(level)) return -1;
  put(level, column, value);
  return 0;
}

// The names of 0 .. count - 1, comma-separated, for a refusal that lists what is allowed.
std::string names_of(int count, const char* (*name_of)(int)) {
  std::string out;
  for (int i = 0; i < count; ++i) {
    const char* name = name_of(i);
    // A number without a name is left out of the list instead of being appended as a null pointer.
    if (!name) continue;
    if (!out.empty()) out += ", ";
    out += name;
  }
  return out;
}

}  // namespace

int DastOptions::get_call_mode(const char* text) {
  if (!text || !*text) return -1;
  // A single character is decided here and never reaches the name table: "7" stands at position 13
  // of `modeCode`, which is DETECT7.
  if (!text[1]) {
    if (*text == '#') return -1;
    const char* at = std::strchr(modeCode, *text);
    return at ? static_cast<int>(at - modeCode) : -1;
  }
  for (const NamedCall& named : kNamedCalls)
    if (!std::strcmp(text, named.upper) || !std::strcmp(text, named.lower)) return named.call;
  // Only the prefix and one more character count: "detect" gives 5, "detect7" gives 6 + 7 = 13,
  // and "detectx" falls through to -1.
  if (!std::strncmp(text, "DETECT", 6) || !std::strncmp(text, "detect", 6)) {
    if (!text[6]) return DETECT;
    // What follows the digit is not looked at.
    if (text[6] >= '0' && text[6] <= '9') return DETECT0 + (text[6] - '0');
  }
  return -1;
}

int DastOptions::get_call_from_token(char token) {
  // strchr also finds the terminating NUL, so without this test a zero token would return 18, one
  // past the last call.
  if (!token) return -1;
  const char* at = std::strchr(modeCode, token);
  return at ? static_cast<int>(at - modeCode) : -1;
}

const char* DastOptions::get_call_string(int call) {
  if (call == NOOP) return "noop";
  return call >= 0 && call < kNumCalls ? kCallNames[call] : nullptr;
}

bool DastOptions::is_call_mode(const char* text) {
  if (get_call_mode(text) >= 0) return true;
  if (!text) return false;
  // `get_call_mode` returns -1 both for "noop" and for an unknown name. Searching the NOOP rows
  // again tells the two apart.
  for (const NamedCall& named : kNamedCalls)
    if (named.call == NOOP && (!std::strcmp(text, named.upper) || !std::strcmp(text, named.lower)))
      return true;
  return false;
}

std::string DastOptions::call_mode_names(bool with_noop) {
  std::string names = with_noop ? "noop" : "";
  for (int c = 0; c < kNumCalls; ++c)
    names += (names.empty() ? "" : ", ") + std::string(kCallNames[c]);
  return names;
}

bool DastOptions::read_call_mode(const char* text, int* call) {
  if (is_call_mode(text)) {
    // For "noop" and "none" the -1 returned here is the value of NOOP itself, not a failure,
    // because `is_call_mode` has already accepted the text.
    if (call) *call = get_call_mode(text);
    return true;
  }
  ACE_REFUSE(-1,
             "Unknown search mode '%.40s': the modes allowed are %s (either case), or one "
             "character of '%s' without '#'",
             text ? text : "(null)", call_mode_names(true).c_str(), modeCode);
  return false;
}

int DastOptions::get_available_modes(const char*** out, AceAttach* arena) {
  constexpr int n = kNumCalls + 1;
  // Without an output or an arena nothing is allocated, and the caller still learns the count.
  if (!out || !arena) return n;
  auto** names = arena->alloc_array<const char*>(n);
  // "noop" takes slot 0, so every call sits one place above its value: EXACT (2) is at index 3.
  names[0] = "noop";
  for (int call = 0; call < kNumCalls; ++call) names[call + 1] = kCallNames[call];
  *out = names;
  return n;
}

int DastOptions::get_alias_display(const char* text) {
  if (!text) return 0;
  std::string upper(text);
  // The cast to unsigned char is needed because toupper is undefined for negative char values
  // other than EOF.
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  for (int i = 0; i < 6; ++i)
    if (upper == kAliasDisplays[i]) return i + 1;
  return 0;
}

const char* DastOptions::get_alias_display_string(int display) {
  return display >= 1 && display <= 6 ? kAliasDisplays[display - 1] : nullptr;
}

int set_edit_detect_algorithm(int level, const char* mode_name, const char* model_name) {
  if (!good_level(level) || (!mode_name && !model_name)) return -1;
  int model = -1;
  if (model_name) {
    // Both names are checked before the first `put`, so a refusal of either one leaves the whole
    // row as it was.
    model = TeraEval::get_model_enum(model_name);
    // An unknown model would reach the methods as -1.
    if (model < 0)
      return ACE_REFUSE(-1, "Unknown model '%.64s'; the models are %s", model_name,
                        names_of(TeraEval::kNumModels, TeraEval::get_model_name).c_str());
  }
  // An unknown mode would be read as LEVENSHTEIN with MAXIMUM.
  if (mode_name && TeraEval::find_mode_of(mode_name) < 0)
    return ACE_REFUSE(-1, "Unknown algorithm '%.64s'; the algorithms are %s", mode_name,
                      names_of(TeraEval::kNumModes, TeraEval::get_mode_name).c_str());
  if (mode_name) {
    TeraEval::Model proposed = TeraEval::NO_MODEL;
    TeraEval::Mode mode = TeraEval::get_mode(mode_name, &proposed);
    // An explicit model wins over the one the mode proposes; MAXIMUM fills in when the mode
    // proposes none. With only a model name this block is skipped and the stored mode stays.
    if (!model_name) model = proposed == TeraEval::NO_MODEL ? TeraEval::MAXIMUM : proposed;
    put(level, kMode, mode);
  }
  put(level, kModel, model);
  return 0;
}

int set_edit_detect_algorithm_enum(int level, int mode, int model) {
  if (!good_level(level) || mode < 0 || mode >= TeraEval::kNumModes || model < 0 ||
      model >= TeraEval::kNumModels)
    return -1;
  put(level, kMode, mode);
  put(level, kModel, model);
  return 0;
}

int set_edit_detect_min(int level, int value) {
  // The largest value accepted is 255. The level is checked afterwards in `set_value`, so either
  // failure returns -1 before anything is stored.
  return value >= 256 ? -1 : set_value(level, kMinimum, value);
}

int set_edit_detect_dist(int level, int value) {
  return value >= 256 ? -1 : set_value(level, kDistance, value);
}

int set_edit_detect_cands(int level, int value) {
  // Unlike the minimum and the distance, the candidate count has no upper limit here.
  return set_value(level, kCandidates, value);
}

int set_edit_detect_option_transpose(int level, int flag) {
  return set_value(level, kTranspose, flag ? 1 : 0);
}

int set_edit_detect_option_phonetics(int level, int flag) {
  return set_value(level, kPhonetics, flag ? 1 : 0);
}

int adjust_edit_detect_options(int call, int* mode, int* model, int* minimum, int* distance,
                               int* candidates, int* transpose, int* phonetics) {
  if (call < DastOptions::DETECT0 || call > DastOptions::DETECT9) return -1;
  const int level = call - DastOptions::DETECT0;
  if (mode) *mode = get(level, kMode);
  if (model) *model = get(level, kModel);
  // Listed in column order, because entry k receives column `kMinimum + k`; swapping two entries
  // would silently exchange two settings.
  int* const rest[] = {minimum, distance, candidates, transpose, phonetics};
  for (int k = 0; k < 5; ++k) {
    const int value = get(level, static_cast<Column>(kMinimum + k));
    // With a stored minimum of 60 and a distance of -1, `*minimum` becomes 60 and `*distance`
    // keeps what the caller put there. The two flags start at 1 and their setters store only 0 or
    // 1, so they always replace the caller's value.
    if (rest[k] && value != -1) *rest[k] = value;
  }
  return 0;
}

int get_edit_detect_row(int level, int row[7]) {
  if (!good_level(level) || !row) return -1;
  for (int c = 0; c < kColumns; ++c) row[c] = get(level, static_cast<Column>(c));
  return 0;
}

long long read_tcl_multi_line_comment(AceReader* input, const char* line) {
  long long length = line ? static_cast<long long>(std::strlen(line)) : 0;
  // The zero test must come first: it keeps `line[length - 1]` from reading before the start of an
  // empty line, and from touching a null `line`, whose length is 0. Only the very last character
  // counts, so "} " does not close the block.
  while (length == 0 || line[length - 1] != '}') {
    const char* next = nullptr;
    long long read = input ? input->read_line(&next, nullptr) : -1;
    // The block never closed: the input ends it.
    if (read < 0 || !next) return length;
    line = next;
    length = read;
  }
  return length;
}

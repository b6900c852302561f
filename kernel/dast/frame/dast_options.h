#pragma once
// The small vocabularies every method, the record base, the sessions and the faces share: the
// call modes of a field lookup with their names and one-character forms, how a field shows the
// aliases of a record, and the process-wide edit-detect table that the ten detection levels
// DETECT0..DETECT9 read.
//
//   DastOptions::get_call_mode("detect7");   // DETECT7 (13)
//   DastOptions::get_call_from_token('?');   // APPROX (4)
//
// The table is read by build and evaluation threads while a face may set it, so every cell is
// an atomic read and written on its own: a reader sees the old or the new value of each.

#include <cstdint>
#include <string>

class AceAttach;
class AceReader;

// Nothing throws but allocation; failures come back by value.
class DastOptions {
 public:
  // Call modes of a field lookup; NOOP (-1) is no call and prints "noop".
  enum Call : int {
    NOOP = -1,
    EMPTY = 0,
    ARRAYOP = 1,
    EXACT = 2,
    COMPLETE = 3,
    APPROX = 4,
    DETECT = 5,
    DETECT0 = 6,
    DETECT1,
    DETECT2,
    DETECT3,
    DETECT4,
    DETECT5,
    DETECT6,
    DETECT7,
    DETECT8,
    DETECT9 = 15,
    FS_DETECT = 16,
    FS_COMPLETE = 17,
  };
  static constexpr int kNumCalls = 18;
  // The one-character form of every call: its position here is the call's value.
  static constexpr const char* modeCode = "-#!>?<0123456789+*";

  // The call of a name (all upper or all lower case) or of a one-character form; "#" is no call
  // here although the token map takes it. -1 for null and for anything unknown.
  [[nodiscard]] static int get_call_mode(const char* text);
  // The call of `text` as get_call_mode reads it into `*call` ("noop" and "none" give NOOP):
  // true, or false for null, "" or an unknown name, refused then with the names allowed.
  [[nodiscard]] static bool read_call_mode(const char* text, int* call);
  // Whether read_call_mode takes `text`, with no failure recorded.
  [[nodiscard]] static bool is_call_mode(const char* text);
  // The lower-case call names in call order, comma-separated, "noop" first when asked for.
  [[nodiscard]] static std::string call_mode_names(bool with_noop);
  // The position of `token` in modeCode, -1 for any other character.
  [[nodiscard]] static int get_call_from_token(char token);
  // The lower-case name of 0..17, "noop" for -1, null otherwise.
  [[nodiscard]] static const char* get_call_string(int call);
  // Every name from "noop" to "fs_complete" in call order (an array in `arena`). 19.
  static int get_available_modes(const char*** out, AceAttach* arena);

  // The alias display of a name, any case; NOT_GIVEN (0) for an unknown one.
  static int get_alias_display(const char* text);
  // "ALL" .. "HIT" for 1..6, null otherwise.
  [[nodiscard]] static const char* get_alias_display_string(int display);
};

// How a field shows the aliases of a record.
enum class AliasDisplay : int { NOT_GIVEN = 0, ALL, FIRST, BEST, NONE, EVERYTHING, HIT };

// --- Edit-detect table -------------------------------------------------------------------------
// One row per level 0..9 (DETECT0..DETECT9): matching mode, scoring model, minimum quality,
// maximum distance, number of candidates, transpose flag, phonetics flag. -1 in the last five
// means "not set": the method keeps its own value. Every setter refuses a level outside 0..9
// with -1 and leaves the table unchanged.

// The mode of `mode_name` (which also proposes a model) and the model of `model_name` (else the
// proposed one); only a model name keeps the mode. -1 when neither name is given, and for a
// mode or model name that names none (a refusal listing the names taken).
[[nodiscard]] int set_edit_detect_algorithm(int level, const char* mode_name,
                                            const char* model_name);
// -1 also for a mode or model out of range.
[[nodiscard]] int set_edit_detect_algorithm_enum(int level, int mode, int model);
// -1 for a value of 256 or more; negative values clear the setting.
[[nodiscard]] int set_edit_detect_min(int level, int value);
int set_edit_detect_dist(int level, int value);
int set_edit_detect_cands(int level, int value);
// Stores 1 for a nonzero flag, else 0.
int set_edit_detect_option_transpose(int level, int flag);
int set_edit_detect_option_phonetics(int level, int flag);
// For a DETECT0..DETECT9 call: the row's mode and model into the outputs that are not null,
// each other value into its output when that is not null and the value is set. -1 and nothing
// written for any other call.
[[nodiscard]] int adjust_edit_detect_options(int call, int* mode, int* model, int* minimum,
                                             int* distance, int* candidates, int* transpose,
                                             int* phonetics);
// Row `level` as stored, seven values; -1 (nothing written) for a bad level.
[[nodiscard]] int get_edit_detect_row(int level, int row[7]);

// Skips a configuration value that opens with "{": from `line` on, reads lines from `input`
// until one ends with "}" (an empty line does not end it). The length of the last line read;
// stops at the end of the input.
long long read_tcl_multi_line_comment(AceReader* input, const char* line);

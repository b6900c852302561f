#pragma once
// The vocabulary of every approximate comparison: the matching modes (how a query is laid
// against an entry), the scoring models (how the lengths a comparison yields become a quality
// 0..255, higher is better) and the plain model functions that do the scoring. All static.
//
// A model function takes (query length q, match length m, entry length e). Divisions truncate
// toward zero and a zero denominator gives 0; only the models that say so clamp.

#include <array>
#include <atomic>
#include <cstdint>
#include <string>

#include "kernel/tera/score/tera_recall_options.h"

class AceReporter;

// The limit of the phonetic blend of one recall, read once where it starts, so that a tuning
// value set while it runs cannot score half its candidates under another limit.
struct TeraPhoneticBlend {
  static constexpr int32_t kDefaultMaxDiff = 30;
  int32_t max_diff = kDefaultMaxDiff;  // MAX_PHONETIC_DIFF (the default while it is 0 or less)
  // The limit in force now. Reads the tuning value atomically and writes no setting, so any
  // number of scorers may run beside the tracer's `set`.
  static TeraPhoneticBlend read();
};

// Throws: `init` for inconsistent name tables; nothing else throws, failures come back by value.
class TeraEval {
 public:
  // Matching modes, in the order of their names. The edit kernels are chosen by these numbers.
  enum Mode : int {
    EXACT = 0,
    LEVENSHTEIN = 1,
    PREFIX = 2,
    SUFFIX = 3,
    FACTOR = 4,
    COVER = 5,
    CLOSE = 6,
    EXTEND = 7,
    POSITION = 8,
    BIPOS = 9,
    SEQ = 10,
    BISEQ = 11,
    WILDCARD = 12,
    FRONT = 13,
    BACK = 14,
    MID = 15,
    BIGRAMS = 16,
    SUBSET = 17,
    SUPERSET = 18,
    BLOCK = 19,
    SUBWORD = 20,
    SCAN = 21,
  };
  static constexpr int kNumModes = 22;

  // Scoring models; NO_MODEL (-1) stands for none.
  enum Model : int {
    NO_MODEL = -1,
    QUERY = 0,
    QUERY_RAW = 1,
    SHORT = 2,
    EM_QUERY = 3,
    MEAN = 4,
    EM_ENTRY = 5,
    LONG = 6,
    ENTRY = 7,
    ENTRY_RAW = 8,
    UNION = 9,
    MAXIMUM = 10,
    MINIMUM = 11,
    PRODUCT = 12,
    GEO = 13,
    ERROR = 14,
    RAW = 15,
    REDUNDANT = 16,
    PARTIAL = 17,
    BIAS = 18,
    SWAP_BIAS = 19,
    VAR = 20,
  };
  static constexpr int kNumModels = 21;

  // Option bits of the word indexes' recalls (the whole word: tera_recall_options.h). NO_GLOB and
  // TRANSPOSE mean the same in the word options of the single-word measures; TRANSPOSE selects the
  // kernels that count a swap of two neighbouring tokens as one edit.
  enum RecallOption : int {
    NO_GLOB = kRecallNoGlob,
    TRANSPOSE = kRecallTranspose,
    NO_ALIAS = kRecallNoAlias,
    DONT_RESOLVE = kRecallDontResolve,
    SPLIT_AT_UNMAPPED = kRecallSplitAtUnmapped,
    USE_SEGMENT = kRecallUseSegment,
  };

  using ModelFunc = int (*)(int query_len, int match_len, int entry_len);

  // --- Names -----------------------------------------------------------------------------
  // Mode of a name (case-insensitive, synonyms accepted) and, when `model` is not null, the
  // mode's default model. Null name: LEVENSHTEIN with MAXIMUM. Unknown name: the same, after
  // a warning on the default reporter.
  static Mode get_mode(const char* name, Model* model = nullptr);
  // Mode of a name as `get_mode` reads it; -1, without a warning, for an unknown or null name.
  [[nodiscard]] static int find_mode_of(const char* name);
  // The mode (model) a name stands for; -1 for an unknown or null name, refused with the names
  // allowed (the call's failure, ace_error.h).
  [[nodiscard]] static int mode_or_refuse(const char* name);
  [[nodiscard]] static int model_or_refuse(const char* name);
  // The names of every mode (model), ", " between them.
  [[nodiscard]] static std::string mode_names();
  [[nodiscard]] static std::string model_names();
  // Upper-case name of a mode; null outside 0..21.
  [[nodiscard]] static const char* get_mode_name(int mode);
  // Default model of a mode; MAXIMUM outside 0..21.
  static Model get_default_model(int mode);
  // Text describing a mode, as the language faces list it; null outside 0..21.
  [[nodiscard]] static const char* get_mode_description(int mode);
  // Model of a name (case-insensitive, synonyms accepted); null name MAXIMUM, unknown -1.
  [[nodiscard]] static Model get_model_enum(const char* name);
  // Upper-case name of a model; null outside 0..20 (so for -1).
  [[nodiscard]] static const char* get_model_name(int model);
  // Code character of a reason 0..7 ("pPsSvtwa"); 0 for reason 8 and for any other number.
  static char get_reason_code(int reason);

  // --- Model functions ---------------------------------------------------------------------
  // The model's function, or its negated form (255 minus the quality, a cost) when `negated`
  // is not 0; null outside 0..20.
  [[nodiscard]] static ModelFunc get_model_func(int model, int negated);
  // The quality `f` gives lengths that fit together (query and entry not negative, the match
  // no longer than either; a match below 0, the query less its edits, is one), held to 0..255:
  // a raw model falls below 0 when query and entry differ by more than 255. -1 for lengths that
  // do not fit or a null `f`.
  [[nodiscard]] static int bounded_quality(ModelFunc f, int query_len, int match_len,
                                           int entry_len);
  // Twin of a function for fine lengths (255 per token of unit weight); others unchanged.
  static ModelFunc fine_model_func(ModelFunc func);
  // The function with the roles of query and entry exchanged; others unchanged.
  static ModelFunc swap_model_func(ModelFunc func);
  // The model with query and entry exchanged; -1 outside 0..20.
  [[nodiscard]] static Model get_swap_model(int model);

  // --- Process-wide settings ---------------------------------------------------------------
  // Read by the BIAS, SWAP_BIAS and VAR functions on every call. Each setter publishes the
  // model with its functions as one unit, so no evaluating thread sees a torn pair.
  // Base of BIAS and SWAP_BIAS: 0, or -1 (unchanged) for BIAS, SWAP_BIAS, an unknown name, or
  // VAR while the VAR model is a BIAS model. Null name: MAXIMUM.
  [[nodiscard]] static int set_bias_base_model(const char* name);
  static Model get_bias_base_model();
  // Length bias of the lengths from .. to - 1: the value, or -1 (unchanged) for a value
  // outside -100..255. from < 0 counts as 0, to < 0 as from + 1, to > 256 as 256.
  [[nodiscard]] static int set_length_bias(int from, int to, int value);
  // -1 for a negative length; lengths above 255 read entry 255.
  [[nodiscard]] static int get_length_bias(int length);
  // Inner model of VAR: 0, or -1 (unchanged) for a null name, VAR, an unknown name, or a BIAS
  // model while the bias base is VAR.
  [[nodiscard]] static int set_var_model(const char* name);
  // Name of the VAR model.
  static const char* get_var_model();
  // Puts the three settings back to their start values (MAXIMUM, default length bias, UNION).
  static void reset_settings();

  // --- Length curves -----------------------------------------------------------------------
  // Redundancy-weighted length of n tokens: 0 for n < 0, R(255) above 255.
  static int redundant(int n);
  // Redundancy-weighted length of a fine length (255 per token), from the table sixteen times
  // finer than `redundant`: FR(fine_len / 16); fine lengths of 65536 or more read the last entry.
  static int fine_redundant(int fine_len);
  // Penalty growing by 4 per doubling, 0..48.
  static int length_reduction(int x);
  // Penalty of PARTIAL, 0..128.
  static int strong_reduction(int x);

  // --- Helpers of the word indexes ---------------------------------------------------------
  // Blend of a direct quality with the quality of the phonetic form; `weight` is the direct
  // quality's share in percent, under the limit in force now (`TeraPhoneticBlend::read`). A
  // recall that blends many candidates reads the limit once and passes it (the second form).
  static int phone_eval(int quality, int phonetic_quality, int weight);
  static int phone_eval(int quality, int phonetic_quality, int weight,
                        const TeraPhoneticBlend& blend);
  // Whether a complete match of q against e can reach `min_quality`.
  static bool can_satisfy(ModelFunc f, int q, int e, int min_quality);
  // Smallest match length that still reaches `min_quality` (lowered by q - e when the query is
  // longer); at least 1.
  static int get_min_hits(ModelFunc f, int q, int e, int min_quality);
  // Longest query against which an entry of length `len`, matched completely, still reaches
  // `min_quality`, looking no further than max(limit, len).
  static int get_max_query(ModelFunc f, int len, int min_quality, int limit);
  // Narrows the entry-length range from..to to lengths a complete match could still accept.
  static void limit_lengths(ModelFunc f, int q, int min_quality, int& from, int& to);
  // The same for the kernels of `mode`; modes whose match value can pass min(q, length)
  // (neighbour positions, block and subsequence counts) keep every length.
  static void limit_lengths(int mode, ModelFunc f, int q, int min_quality, int& from, int& to);
  static bool match_can_pass_lengths(int mode);
  // Quality of the overlap of two intervals; 0 when an interval or the overlap is empty.
  static int overlap(ModelFunc f, int a_from, int a_to, int b_from, int b_to);
  // False only for the plain QUERY function, which ignores the entry length.
  static bool needs_entry_length(ModelFunc f);

  // Explains how `model` turned fine lengths into `quality`, as information lines.
  static void print_fine_eval_model(Model model, AceReporter* reporter, int quality, int query_len,
                                    int match_len, int entry_len);

  // Builds the tables and checks the name tables; throws on inconsistent names. Runs at load
  // and on first use of any table; calling it again rebuilds the same tables. Returns 1.
  static int init();

  // The bit tables are constant-initialised, so they are ready before any static initialiser
  // of another file runs.
  // Set bits of every 13-bit value (five look-ups count a 64-bit word).
  static const std::array<uint8_t, 8192> sCount;
  // Index of the lowest set bit of every 13-bit value; 255 for 0.
  static const std::array<uint8_t, 8192> sFirst;
  // Every byte with its bits in reverse order.
  static const std::array<uint8_t, 256> sFlip;
  // 1 once `init` has run.
  static std::atomic<int> sInitialized;
};

// Matching modes and scoring models: names, model functions, settings and start-up tables.

#include "kernel/tera/score/tera_eval.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>

#include "kernel/ace/ace_error.h"
#include "kernel/ace/ace_exception.h"
#include "kernel/ace/ace_reporter.h"
#include "kernel/ace/ace_str.h"
#include "kernel/ace/ace_tracer.h"

namespace {

// One row per mode; default_model is what a caller gets who names a mode but no model.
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

// A further name for a mode or model number. Synonyms are tried only after the whole main table
// has failed, so one can never hide a main name.
struct Synonym {
  const char* name;  // lower case
  int value;
};

constexpr Synonym kModeSynonyms[] = {
    {"abbrev", TeraEval::PREFIX},
    {"infix", TeraEval::FACTOR},
    {"lcs", TeraEval::SEQ},
    {"blockedit", TeraEval::BLOCK},
};

// Several names may share a number: jaccard and tanimoto both mean m / (q + e - m), which is
// UNION, and dice is 2m / (q + e), which is MEAN.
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

// Works without the locale, so the result is the same on every system; bytes outside A to Z pass
// unchanged.
char fold(char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

// Both names must end at the same place: "PRE" against "PREFIX" leaves the loop at 3, where the
// known name still has an F, and fails. Neither pointer may be null; the callers test for that.
bool same_name(const char* given, const char* known) {
  size_t i = 0;
  for (; i < kMaxNameLength && given[i] != '\0'; ++i) {
    if (known[i] == '\0' || fold(given[i]) != fold(known[i])) return false;
  }
  return known[i] == '\0';
}

// Index of `name` among `count` names read through `name_of`, else its synonym's value, else -1.
template <typename NameOf, size_t S>
int find_name(const char* name, int count, NameOf name_of, const Synonym (&synonyms)[S]) {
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
  for (int mode = TeraEval::LEVENSHTEIN; mode < TeraEval::kNumModes; ++mode)
    if (find_mode(kModes[mode].name) != mode) return false;
  // A lookup returns the first row with the name, so this fails when two rows share one. The order
  // of the rows against the enum is not tested here.
  for (int model = 0; model < TeraEval::kNumModels; ++model)
    if (find_model(kModelNames[model]) != model) return false;
  return true;
}

// Number of set bits of a 13-bit value. The entry for x >> 1 is already filled because x ascends:
// for 13 (1101) it is the 2 of 6 (110) plus the low bit, 3.
constexpr std::array<uint8_t, 8192> make_count() {
  std::array<uint8_t, 8192> t{};
  for (int x = 1; x < 8192; ++x) t[x] = static_cast<uint8_t>(t[x >> 1] + (x & 1));
  return t;
}

// Index of the lowest set bit, 2 for 12 (1100). Zero has no such bit and gets 255, which no real
// index reaches.
constexpr std::array<uint8_t, 8192> make_first() {
  std::array<uint8_t, 8192> t{};
  t[0] = 255;
  for (int x = 1; x < 8192; ++x) {
    int i = 0;
    while (((x >> i) & 1) == 0) ++i;
    t[x] = static_cast<uint8_t>(i);
  }
  return t;
}

// Reverses the bits of a byte: 6 (00000110) becomes 96 (01100000).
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

// `constinit` makes the compiler fill these tables, so static initialisers of other files can read
// them whatever the order of start-up.
constinit const std::array<uint8_t, 8192> TeraEval::sCount = make_count();
constinit const std::array<uint8_t, 8192> TeraEval::sFirst = make_first();
constinit const std::array<uint8_t, 256> TeraEval::sFlip = make_flip();
constinit std::atomic<int> TeraEval::sInitialized{0};

// Never fails: an unknown name is reported and read as LEVENSHTEIN, a null name means LEVENSHTEIN
// without a report. `model` gets the default of the mode really chosen, not of the one asked for.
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
  if (model != nullptr) *model = kModes[mode].default_model;
  return static_cast<Mode>(mode);
}

// The quiet lookup: -1 for null and for an unknown name, with no report and no fallback.
int TeraEval::find_mode_of(const char* name) {
  return name ? find_mode(name) : -1;
}

namespace {

// The names of a table, ", " between them.
template <class Name>
std::string names_of(int count, Name name_of) {
  std::string names;
  for (int i = 0; i < count; ++i) {
    if (!names.empty()) names += ", ";
    names += name_of(i);
  }
  return names;
}

}  // namespace

std::string TeraEval::mode_names() {
  return names_of(kNumModes, [](int i) { return kModes[i].name; });
}

std::string TeraEval::model_names() {
  return names_of(kNumModels, [](int i) { return kModelNames[i]; });
}

int TeraEval::mode_or_refuse(const char* name) {
  const int mode = find_mode_of(name);
  if (mode >= 0) return mode;
  // The precision of 64 bounds how much of a caller's name gets into the message.
  return ACE_REFUSE(-1, "Unknown mode '%.64s': the names allowed are %s", name ? name : "(null)",
                    mode_names().c_str());
}

int TeraEval::model_or_refuse(const char* name) {
  const int model = name ? find_model(name) : -1;
  if (model >= 0) return model;
  return ACE_REFUSE(-1, "Unknown model '%.64s': the names allowed are %s", name ? name : "(null)",
                    model_names().c_str());
}

const char* TeraEval::get_mode_name(int mode) {
  return (mode >= 0 && mode < kNumModes) ? kModes[mode].name : nullptr;
}

// Unlike the name and description lookups, which give null outside the range, this gives a usable
// model.
TeraEval::Model TeraEval::get_default_model(int mode) {
  return (mode >= 0 && mode < kNumModes) ? kModes[mode].default_model : MAXIMUM;
}

const char* TeraEval::get_mode_description(int mode) {
  return (mode >= 0 && mode < kNumModes) ? kModes[mode].description : nullptr;
}

// Null means MAXIMUM, but an unknown name comes back as -1 cast to Model, so callers must test for
// a negative value before using it as an index.
TeraEval::Model TeraEval::get_model_enum(const char* name) {
  if (name == nullptr) return MAXIMUM;
  return static_cast<Model>(find_model(name));
}

const char* TeraEval::get_model_name(int model) {
  return (model >= 0 && model < kNumModels) ? kModelNames[model] : nullptr;
}

char TeraEval::get_reason_code(int reason) {
  static const char kCodes[] = "pPsSvtwa";  // index 8 is the terminating 0
  return (reason >= 0 && reason <= 8) ? kCodes[reason] : '\0';
}

// --- Length curves and redundancy tables ----------------------------------------------------

namespace {

// The penalty curves, piecewise linear per doubling; tabulated up to where they turn flat.
constexpr int curve_length_reduction(int x) {
  // Neighbouring branches agree at their borders: at 16 both x / 2 + 4 and x / 4 + 8 give 12. From
  // 8 on each doubling adds 4, up to 48 at 8192; a length of 100 gives 100 / 16 + 16 = 22.
  if (x < 0) return 0;
  if (x <= 8) return x;
  if (x <= 16) return x / 2 + 4;
  if (x <= 32) return x / 4 + 8;
  if (x <= 64) return x / 8 + 12;
  if (x <= 128) return x / 16 + 16;
  if (x <= 256) return x / 32 + 20;
  if (x <= 512) return x / 64 + 24;
  if (x <= 1024) return x / 128 + 28;
  if (x <= 2048) return x / 256 + 32;
  if (x <= 4096) return x / 512 + 36;
  if (x <= 8192) return x / 1024 + 40;
  return 48;
}

// Same shape as the length curve but four times as steep: 32 at 8, then 16 more per doubling up to
// 128 at 512.
constexpr int curve_strong_reduction(int x) {
  if (x < 0) return 0;
  if (x <= 8) return 4 * x;
  if (x <= 16) return 2 * x + 16;
  if (x <= 32) return x + 32;
  if (x <= 64) return x / 2 + 48;
  if (x <= 128) return x / 4 + 64;
  if (x <= 256) return x / 8 + 80;
  if (x <= 512) return x / 16 + 96;
  return 128;
}

// N + 1 entries, so that x = N itself can be looked up. The entries are bytes, which is enough
// because the curves end at 48 and 128.
template <int N, int (*Curve)(int)>
constexpr std::array<uint8_t, N + 1> tabulate() {
  std::array<uint8_t, N + 1> t{};
  for (int x = 0; x <= N; ++x) t[x] = static_cast<uint8_t>(Curve(x));
  return t;
}

// These limits must stay where the curves turn flat, since the lookups return the fixed values 48
// and 128 beyond them.
constexpr int kLengthReductionFlat = 8192;
constexpr int kStrongReductionFlat = 512;
constexpr auto kLengthReduction = tabulate<kLengthReductionFlat, curve_length_reduction>();
constexpr auto kStrongReduction = tabulate<kStrongReductionFlat, curve_strong_reduction>();

}  // namespace

int TeraEval::length_reduction(int x) {
  if (x < 0) return 0;
  return x > kLengthReductionFlat ? 48 : kLengthReduction[x];
}

int TeraEval::strong_reduction(int x) {
  if (x < 0) return 0;
  return x > kStrongReductionFlat ? 128 : kStrongReduction[x];
}

namespace {

// Redundancy-weighted lengths: the first tokens weigh almost 255 each, later ones 85. The sum
// is formed with one fused multiply-add per step so every platform gets the same truncations.
struct RedundancyTables {
  int red[256];    // R(0..255), per token
  int fine[4096];  // FR(0..4095), sixteen times finer
};

// The sum stays a double and only the stored entry is truncated, so rounding losses do not add up.
// With scale 100 the first step adds 253.3 and the second 248.3, which gives the entries 253 and
// 501.
void fill_redundancy(int* table, int count, double scale) {
  table[0] = 0;
  double acc = 0;
  for (int n = 1; n < count; ++n) {
    acc = std::fma(std::exp(-static_cast<double>(n) * n / scale), 170.0, acc + 85.0);
    table[n] = static_cast<int>(acc);
  }
}

RedundancyTables build_redundancy() {
  RedundancyTables t;
  fill_redundancy(t.red, 256, 100.0);
  // The scale is 100 times 16 squared, so that entry 16n has decayed as far as entry n of the
  // coarse table. The 4096 entries in steps of 16 cover fine lengths up to 65535.
  fill_redundancy(t.fine, 4096, 25600.0);
  return t;
}

// Built on first use, so a static initialiser of another file may already score.
const RedundancyTables& redundancy() {
  // A function-local static is built once even when several threads arrive together; the others
  // wait for it.
  static const RedundancyTables tables = build_redundancy();
  return tables;
}

// R of a length known to lie in 0..255.
inline int red_of(int n) {
  return redundancy().red[n];
}
// FR of a fine length below 65536; negative lengths weigh 0.
inline int fine_red_of(int fine_len) {
  return fine_len < 0 ? 0 : redundancy().fine[fine_len / 16];
}

// --- Arithmetic -----------------------------------------------------------------------------

// The model functions take any int a caller hands them (a face passes its arguments through):
// sums and differences of lengths are formed in 64 bits, products in 128 (255 m m passes 64 bits
// for m near 2^31), and a value beyond an int is held at its bound instead of wrapping.
using Wide = int64_t;
inline int saturate(__int128 v) {
  return v > INT32_MAX ? INT32_MAX : (v < INT32_MIN ? INT32_MIN : static_cast<int>(v));
}
// Quotient truncated toward zero, 0 for a zero denominator.
inline int quot(__int128 num, __int128 den) {
  return den == 0 ? 0 : saturate(num / den);
}
inline int clamp255(Wide v) {
  return v < 0 ? 0 : (v > 255 ? 255 : static_cast<int>(v));
}
// The length reduction of a difference of two lengths.
inline int reduction_of(Wide x) {
  // Clamping to -1 keeps a negative difference at reduction 0, and clamping to the largest int
  // stays on the flat part of the curve, so the cast changes no result.
  return TeraEval::length_reduction(static_cast<int>(std::clamp<Wide>(x, -1, INT32_MAX)));
}

// Length-bias table: entry 255 stands for every longer length. The defaults are constant-
// initialised, so scoring before the load-time initialiser already finds them.
std::atomic<int> g_length_bias[256] = {0, 100, 100, 80, 40, 20};

inline int bias_of(int len) {
  if (len < 0) len = 0;
  if (len > 255) len = 255;
  return g_length_bias[len].load(std::memory_order_relaxed);
}

// Repeats the defaults of the table's initialiser, and both lists must stay equal. Entries are
// stored one by one, so a scorer running meanwhile may see old and new ones mixed.
void reset_length_bias() {
  constexpr int kDefault[6] = {0, 100, 100, 80, 40, 20};
  for (int i = 0; i < 256; ++i)
    g_length_bias[i].store(i < 6 ? kDefault[i] : 0, std::memory_order_relaxed);
}

// The bias base and the VAR model are held as model numbers; their functions are looked up
// in constant tables, so one atomic load gives a model with matching functions.
std::atomic<int> g_bias_base{TeraEval::MAXIMUM};
// BIAS calls the base model and VAR calls this one. If the base were VAR and this a BIAS model,
// the two would call each other without end, so the setters refuse that pair.
std::atomic<int> g_var_model{TeraEval::UNION};
// Serialises the setters, whose checks read the other setting.
std::mutex g_settings_mutex;

// Declared ahead because the function tables these read hold the very model functions that call
// them.
TeraEval::ModelFunc bias_base();
TeraEval::ModelFunc bias_base_fine();
TeraEval::ModelFunc var_func();

// --- Model functions (q query length, m match length, e entry length) -----------------------

int eval_query(int q, int m, int e) {
  // Share of the query that is matched, scaled to 255: 3 of 4 tokens give 765 / 4 = 191. `e` takes
  // no part, which needs_entry_length relies on.
  return quot(255LL * m, q);
}
int eval_query_raw(int q, int m, int e) {
  // Each unmatched query token costs one point whatever the length: q 10 and m 8 give 253. The
  // result may leave 0..255; bounded_quality clamps it.
  return saturate(Wide{m} - q + 255);
}
// The query share less a penalty for the entry tokens left over: q 4, m 4, e 20 gives 255 minus
// length_reduction(16) = 12, so 243.
int eval_short(int q, int m, int e) {
  if (q == 0) return 0;
  return clamp255(Wide{quot(255LL * m, q)} - reduction_of(Wide{e} - m));
}
// 2040 is 8 times 255, matching the weights 7 and 1 of query and entry: q 4, m 4, e 12 gives 8160
// / 40 = 204.
int eval_em_query(int q, int m, int e) {
  return quot(2040LL * m, 7LL * q + e);
}
int eval_mean(int q, int m, int e) {
  return quot(510LL * m, int64_t{q} + e);
}
int eval_em_entry(int q, int m, int e) {
  return quot(2040LL * m, q + 7LL * e);
}
// Mirror of eval_short with q and e exchanged. swap_model_func pairs the two, so a change to one
// belongs in the other as well.
int eval_long(int q, int m, int e) {
  if (e == 0) return 0;
  return clamp255(Wide{quot(255LL * m, e)} - reduction_of(Wide{q} - m));
}
int eval_entry(int q, int m, int e) {
  return quot(255LL * m, e);
}
int eval_entry_raw(int q, int m, int e) {
  return saturate(Wide{m} - e + 255);
}
// The matched tokens are in both lengths and are subtracted once: q 5, m 4, e 6 gives 1020 / 7 =
// 145.
int eval_union(int q, int m, int e) {
  return quot(255LL * m, int64_t{q} + e - m);
}
int eval_maximum(int q, int m, int e) {
  return quot(255LL * m, std::max(q, e));
}
int eval_minimum(int q, int m, int e) {
  return quot(255LL * m, std::min(q, e));
}
int eval_product(int q, int m, int e) {
  // 255 is widened before the first multiplication, so the whole product is formed in 128 bits.
  return quot(__int128{255} * m * m, int64_t{q} * e);
}
int eval_geo(int q, int m, int e) {
  int64_t qe = int64_t{q} * e;
  if (qe <= 0) return 0;  // no root of a non-positive product
  double v = 255.0 * m / std::sqrt(static_cast<double>(qe));
  // Converting a double outside the int range is undefined behaviour, so both bounds are tested
  // before the cast.
  if (v >= 2147483647.0) return 2147483647;
  if (v <= -2147483648.0) return -2147483647 - 1;
  return static_cast<int>(v);
}
int eval_error(int q, int m, int e) {
  if (q < e) return quot(255LL * m, q);
  const Wide t = Wide{q} - e + m;
  return t <= 0 ? 0 : quot(255LL * t, q);
}
int eval_raw(int q, int m, int e) {
  return saturate(Wide{m} - std::max(q, e) + 255);
}
// Lengths are compared after weighting, so early tokens count more: m 1 against a longer side of 2
// gives 255 * 253 / 501 = 128. Above 255 the table has no entry and the result is 0.
int eval_red(int q, int m, int e) {
  if (q > 255 || m > 255 || e > 255) return 0;
  return quot(255LL * red_of(std::max(m, 0)), red_of(std::max({q, e, 0})));
}

// The shorter side gives a base value and the matched share of it adds what the longer side's
// reduction leaves: q 4, m 4, e 16 gives 16 + (255 - 48) = 223. 255 is kept for matches that cover
// one side completely; other results that high become 254.
int partial_rule(int q, int m, int e, int sr_lo, int sr_hi, int lo) {
  const Wide r = Wide{sr_lo} + quot(int64_t{255 - sr_hi} * m, lo);
  if (r > 255) return 254;
  if (r == 255) return (m == q || m == e) ? 255 : 254;
  return static_cast<int>(r);
}
int eval_partial(int q, int m, int e) {
  int hi = std::max(q, e), lo = std::min(q, e);
  if (lo == 0) return 0;
  return partial_rule(q, m, e, TeraEval::strong_reduction(lo), TeraEval::strong_reduction(hi), lo);
}

// The common step of the BIAS models: base quality r lifted (or lowered) by the bias b.
inline int apply_bias(int r, int b) {
  // Moves r towards 255 while 255 itself stays fixed: r 200 with b 100 gives 76500 / 355 = 215.
  // With b -50 it falls to 186, and any r up to 50 becomes 0. The divisor stays positive because
  // set_length_bias refuses values below -100.
  return r > -b ? quot(255LL * (Wide{r} + b), 255 + b) : 0;
}

int eval_bias(int q, int m, int e) {
  return apply_bias(bias_base()(q, m, e), bias_of(e));
}
// The base model gets query and entry exchanged, and the bias follows the query's length instead
// of the entry's.
int eval_swap_bias(int q, int m, int e) {
  return apply_bias(bias_base()(e, m, q), bias_of(q));
}
// Replaces the three lengths by their redundancy weights and lets the chosen model judge those.
// With UNION, q 2, m 1, e 2 become 501, 253, 501 and give 64515 / 749 = 86.
int eval_var(int q, int m, int e) {
  if (q > 255 || m > 255 || e > 255) return 0;
  return var_func()(red_of(std::max(q, 0)), red_of(std::max(m, 0)), red_of(std::max(e, 0)));
}

// Negated forms: 255 minus the quality, except where a cost of its own is defined.
template <TeraEval::ModelFunc F>
int negated(int q, int m, int e) {
  // F may return the lowest int, so the subtraction is done in 64 bits. Each F gives a function of
  // its own, whose address the pair tables can look up.
  return saturate(255 - Wide{F(q, m, e)});
}
// Lengths above 255 give 0 here just as in eval_red; the plain negation would turn that into 255.
int neg_eval_red(int q, int m, int e) {
  if (q > 255 || m > 255 || e > 255) return 0;
  return 255 - eval_red(q, m, e);
}
// Counts as errors the unmatched tokens of the longer side; no floor.
int neg_eval_error(int q, int m, int e) {
  return saturate(255 - Wide{quot(255LL * (int64_t{q} + m - std::max(q, e)), q)});
}

constexpr auto neg_eval_query = negated<eval_query>;
constexpr auto neg_eval_query_raw = negated<eval_query_raw>;
constexpr auto neg_eval_short = negated<eval_short>;
constexpr auto neg_eval_em_query = negated<eval_em_query>;
constexpr auto neg_eval_mean = negated<eval_mean>;
constexpr auto neg_eval_em_entry = negated<eval_em_entry>;
constexpr auto neg_eval_long = negated<eval_long>;
constexpr auto neg_eval_entry = negated<eval_entry>;
constexpr auto neg_eval_entry_raw = negated<eval_entry_raw>;
constexpr auto neg_eval_union = negated<eval_union>;
constexpr auto neg_eval_maximum = negated<eval_maximum>;
constexpr auto neg_eval_minimum = negated<eval_minimum>;
constexpr auto neg_eval_product = negated<eval_product>;
constexpr auto neg_eval_geo = negated<eval_geo>;
constexpr auto neg_eval_raw = negated<eval_raw>;
constexpr auto neg_eval_partial = negated<eval_partial>;
constexpr auto neg_eval_bias = negated<eval_bias>;
constexpr auto neg_eval_swap_bias = negated<eval_swap_bias>;
constexpr auto neg_eval_var = negated<eval_var>;

// --- Fine twins (lengths weighted 255 per token) --------------------------------------------

constexpr int kFineLimit = 65536;  // FR covers fine lengths below this

// The share m / q does not depend on the unit, but the penalty curve counts tokens, so the
// difference is divided by 255 first: 4080 fine units are 16 tokens and cost 12.
int eval_fine_short(int q, int m, int e) {
  if (q == 0) return 0;
  const Wide d = Wide{e} - m;
  return clamp255(Wide{quot(255LL * m, q)} - (d < 0 ? 0 : reduction_of(d / 255)));
}
int eval_fine_long(int q, int m, int e) {
  if (e == 0) return 0;
  const Wide d = Wide{q} - m;
  return clamp255(Wide{quot(255LL * m, e)} - (d < 0 ? 0 : reduction_of(d / 255)));
}
int eval_fine_partial(int q, int m, int e) {
  int hi = std::max(q, e), lo = std::min(q, e);
  if (lo == 0) return 0;
  // The curves are read in tokens, while m and `lo` stay in fine units because only their ratio
  // enters.
  return partial_rule(q, m, e, TeraEval::strong_reduction(lo / 255),
                      TeraEval::strong_reduction(hi / 255), lo);
}
int eval_fine_red(int q, int m, int e) {
  int hi = std::max(q, e);
  // Beyond the fine table the plain proportion to the longer side takes over, so long texts still
  // get a graded quality.
  if (q >= kFineLimit || m >= kFineLimit || e >= kFineLimit) return quot(255LL * m, hi);
  return quot(255LL * fine_red_of(m), fine_red_of(hi));
}
// Takes one point off for each whole missing token: a gap of 510 fine units gives 253.
int eval_fine_raw(int q, int m, int e) {
  return static_cast<int>(255 - (Wide{std::max(q, e)} - m) / 255);
}
int eval_fine_query_raw(int q, int m, int e) {
  return static_cast<int>(255 - (Wide{q} - m) / 255);
}
int eval_fine_entry_raw(int q, int m, int e) {
  return static_cast<int>(255 - (Wide{e} - m) / 255);
}
inline int fine_bias_of(int len) {
  return bias_of(len >= kFineLimit ? 255 : len / 256);
}
int eval_fine_bias(int q, int m, int e) {
  return apply_bias(bias_base_fine()(q, m, e), fine_bias_of(e));
}
int eval_swap_fine_bias(int q, int m, int e) {
  return apply_bias(bias_base_fine()(e, m, q), fine_bias_of(q));
}
// All three lengths shrink by 256 together until the table covers them, which roughly keeps their
// ratios; 100000 becomes 390.
int eval_fine_var(int q, int m, int e) {
  while (q >= kFineLimit || m >= kFineLimit || e >= kFineLimit) {
    q >>= 8;
    m >>= 8;
    e >>= 8;
  }
  return var_func()(fine_red_of(q), fine_red_of(m), fine_red_of(e));
}

// Not 255 minus eval_fine_short: here every token by which the entry exceeds the query costs one
// point, without the curve. A fully matched query of 1020 against an entry of 1530 costs 2.
int neg_eval_fine_short(int q, int m, int e) {
  if (q == 0) return 0;
  return 255 - clamp255(Wide{quot(255LL * m, q)} - (Wide{e} - q) / 255);
}
int neg_eval_fine_long(int q, int m, int e) {
  if (e == 0) return 0;
  return 255 - clamp255(Wide{quot(255LL * m, e)} - (Wide{q} - e) / 255);
}
// Charges the share missing from the shorter side plus one point per token of difference between
// the sides, again without the curves.
int neg_eval_fine_partial(int q, int m, int e) {
  int hi = std::max(q, e), lo = std::min(q, e);
  if (lo == 0) return 0;
  return 255 - clamp255(Wide{quot(255LL * m, lo)} - (Wide{hi} - lo) / 255);
}
int neg_eval_fine_red(int q, int m, int e) {
  if (q >= kFineLimit || m >= kFineLimit || e >= kFineLimit) return 0;
  return 255 - quot(255LL * fine_red_of(m), fine_red_of(std::max(q, e)));
}
// Counts whole missing tokens, 2 for a gap of 510, without a cap at 255.
int neg_eval_fine_raw(int q, int m, int e) {
  return static_cast<int>((Wide{std::max(q, e)} - m) / 255);
}
int neg_eval_fine_query_raw(int q, int m, int e) {
  return static_cast<int>((Wide{q} - m) / 255);
}
int neg_eval_fine_entry_raw(int q, int m, int e) {
  return static_cast<int>((Wide{e} - m) / 255);
}
constexpr auto neg_eval_fine_bias = negated<eval_fine_bias>;
constexpr auto neg_eval_swap_fine_bias = negated<eval_swap_fine_bias>;
constexpr auto neg_eval_fine_var = negated<eval_fine_var>;

// --- Tables by model number -----------------------------------------------------------------

constexpr TeraEval::ModelFunc kFunction[TeraEval::kNumModels] = {
    eval_query, eval_query_raw, eval_short, eval_em_query, eval_mean,    eval_em_entry,  eval_long,
    eval_entry, eval_entry_raw, eval_union, eval_maximum,  eval_minimum, eval_product,   eval_geo,
    eval_error, eval_raw,       eval_red,   eval_partial,  eval_bias,    eval_swap_bias, eval_var,
};

// Same order as kFunction. A new model needs its entry at the same index here, in kFunction,
// kFineTwin, kSwapModel and kModelNames; a row left out would be a null pointer.
constexpr TeraEval::ModelFunc kNegFunction[TeraEval::kNumModels] = {
    neg_eval_query,    neg_eval_query_raw, neg_eval_short,   neg_eval_em_query,  neg_eval_mean,
    neg_eval_em_entry, neg_eval_long,      neg_eval_entry,   neg_eval_entry_raw, neg_eval_union,
    neg_eval_maximum,  neg_eval_minimum,   neg_eval_product, neg_eval_geo,       neg_eval_error,
    neg_eval_raw,      neg_eval_red,       neg_eval_partial, neg_eval_bias,      neg_eval_swap_bias,
    neg_eval_var,
};

// Fine twin of each normal function.
constexpr TeraEval::ModelFunc kFineTwin[TeraEval::kNumModels] = {
    eval_query,          eval_fine_query_raw,
    eval_fine_short,     eval_em_query,
    eval_mean,           eval_em_entry,
    eval_fine_long,      eval_entry,
    eval_fine_entry_raw, eval_union,
    eval_maximum,        eval_minimum,
    eval_product,        eval_geo,
    eval_error,          eval_fine_raw,
    eval_fine_red,       eval_fine_partial,
    eval_fine_bias,      eval_swap_fine_bias,
    eval_fine_var,
};

// Pairs are found by comparing function addresses, so the lookup also works for callers that hold
// a function but no model number.
struct FuncPair {
  TeraEval::ModelFunc from;
  TeraEval::ModelFunc to;
};

// Functions built on a pure ratio, such as eval_query, need no entry: a factor of 255 on every
// length cancels out.
constexpr FuncPair kFinePairs[] = {
    {eval_short, eval_fine_short},
    {eval_long, eval_fine_long},
    {eval_partial, eval_fine_partial},
    {eval_red, eval_fine_red},
    {eval_raw, eval_fine_raw},
    {eval_query_raw, eval_fine_query_raw},
    {eval_entry_raw, eval_fine_entry_raw},
    {eval_bias, eval_fine_bias},
    {eval_swap_bias, eval_swap_fine_bias},
    {eval_var, eval_fine_var},
    {neg_eval_short, neg_eval_fine_short},
    {neg_eval_long, neg_eval_fine_long},
    {neg_eval_partial, neg_eval_fine_partial},
    {neg_eval_red, neg_eval_fine_red},
    {neg_eval_raw, neg_eval_fine_raw},
    {neg_eval_query_raw, neg_eval_fine_query_raw},
    {neg_eval_entry_raw, neg_eval_fine_entry_raw},
    {neg_eval_bias, neg_eval_fine_bias},
    {neg_eval_swap_bias, neg_eval_swap_fine_bias},
    {neg_eval_var, neg_eval_fine_var},
};

// Symmetric pairs: each side maps to the other. BIAS maps to SWAP_BIAS only one way.
constexpr FuncPair kSwapPairs[] = {
    {eval_query, eval_entry},         {eval_query_raw, eval_entry_raw},
    {eval_short, eval_long},          {eval_em_query, eval_em_entry},
    {neg_eval_query, neg_eval_entry}, {neg_eval_em_query, neg_eval_em_entry},
};

// The model to use when query and entry change places: 0 (QUERY) gives 7 (ENTRY) and 7 gives 0.
// Models that treat both sides alike, such as MAXIMUM, map to themselves. BIAS and SWAP_BIAS map
// to each other in both directions here, unlike in swap_model_func.
constexpr int kSwapModel[TeraEval::kNumModels] = {7,  8,  6,  5,  4,  3,  2,  0,  1,  9, 10,
                                                  11, 12, 13, 14, 15, 16, 17, 19, 18, 20};

// The index needs no check because the setters store only valid model numbers. The load happens on
// every call, so a changed setting reaches functions handed out earlier.
TeraEval::ModelFunc bias_base() {
  return kFunction[g_bias_base.load(std::memory_order_relaxed)];
}
TeraEval::ModelFunc bias_base_fine() {
  return kFineTwin[g_bias_base.load(std::memory_order_relaxed)];
}
TeraEval::ModelFunc var_func() {
  return kFunction[g_var_model.load(std::memory_order_relaxed)];
}

inline bool is_bias_model(int model) {
  return model == TeraEval::BIAS || model == TeraEval::SWAP_BIAS;
}

// Tuning value of the phonetic blend, written only by the tracer's `set`; 0 or less means the
// default.
int32_t& max_phonetic_diff() {
  ACE_TRACE(diff, "MAX_PHONETIC_DIFF");
  return diff;
}

}  // namespace

// --- Handing out functions ------------------------------------------------------------------

TeraEval::ModelFunc TeraEval::get_model_func(int model, int negated) {
  // Any non-zero `negated` selects the cost form, where lower is better.
  if (model < 0 || model >= kNumModels) return nullptr;
  return negated ? kNegFunction[model] : kFunction[model];
}

// A function without a pair comes back unchanged, which also holds for null and for one that is
// already fine.
TeraEval::ModelFunc TeraEval::fine_model_func(ModelFunc func) {
  for (const FuncPair& p : kFinePairs)
    if (p.from == func) return p.to;
  return func;
}

// Each pair is searched from both sides, so a second call restores a paired function. The swapped
// bias functions are in no pair and come back as they are.
TeraEval::ModelFunc TeraEval::swap_model_func(ModelFunc func) {
  for (const FuncPair& p : kSwapPairs) {
    if (p.from == func) return p.to;
    if (p.to == func) return p.from;
  }
  if (func == eval_bias) return eval_swap_bias;
  if (func == neg_eval_bias) return neg_eval_swap_bias;
  return func;
}

TeraEval::Model TeraEval::get_swap_model(int model) {
  if (model < 0 || model >= kNumModels) return NO_MODEL;
  return static_cast<Model>(kSwapModel[model]);
}

// Rejects a match longer than either side and negative side lengths. The -1 stays apart from a
// real quality of 0, and the clamp is needed because the raw models can leave 0..255.
int TeraEval::bounded_quality(ModelFunc f, int query_len, int match_len, int entry_len) {
  if (!f || query_len < 0 || entry_len < 0 || match_len > query_len || match_len > entry_len)
    return -1;
  return std::clamp(f(query_len, match_len, entry_len), 0, 255);
}

// True even for functions like eval_query_raw that ignore the entry; an entry length supplied
// without need changes no score.
bool TeraEval::needs_entry_length(ModelFunc f) {
  return f != eval_query;
}

// --- Settings -------------------------------------------------------------------------------

int TeraEval::set_bias_base_model(const char* name) {
  // A null name arrives as MAXIMUM and so restores the default base.
  int model = get_model_enum(name);
  std::lock_guard<std::mutex> lock(g_settings_mutex);
  // A BIAS model as its own base would call itself without end. The lock spans test and store, so
  // set_var_model cannot complete the forbidden pair in between.
  if (model < 0 || is_bias_model(model)) return -1;
  if (model == VAR && is_bias_model(g_var_model.load())) return -1;
  g_bias_base.store(model, std::memory_order_relaxed);
  return 0;
}

TeraEval::Model TeraEval::get_bias_base_model() {
  return static_cast<Model>(g_bias_base.load(std::memory_order_relaxed));
}

int TeraEval::set_length_bias(int from, int to, int value) {
  // The lower bound keeps 255 + b in apply_bias above zero.
  if (value < -100 || value > 255) return -1;
  if (from < 0) from = 0;
  // The range is half-open, and a negative `to` means the single entry `from`: 3 and -1 set length
  // 3 only. A `to` of 256 or more reaches entry 255, which serves all longer lengths too; a `from`
  // above 255 changes nothing.
  if (to < 0) to = from < 256 ? from + 1 : 256;
  if (to >= 256) to = 256;
  for (int len = from; len < to; ++len) g_length_bias[len].store(value, std::memory_order_relaxed);
  return value;
}

int TeraEval::get_length_bias(int length) {
  if (length < 0) return -1;
  return bias_of(length);
}

int TeraEval::set_var_model(const char* name) {
  // Null is refused here because get_model_enum would read it as MAXIMUM.
  if (name == nullptr) return -1;
  int model = get_model_enum(name);
  std::lock_guard<std::mutex> lock(g_settings_mutex);
  if (model < 0 || model == VAR) return -1;
  // Counterpart of the test in set_bias_base_model: whichever of the two settings comes second is
  // refused.
  if (is_bias_model(model) && g_bias_base.load() == VAR) return -1;
  g_var_model.store(model, std::memory_order_relaxed);
  return 0;
}

const char* TeraEval::get_var_model() {
  return get_model_name(g_var_model.load(std::memory_order_relaxed));
}

void TeraEval::reset_settings() {
  // Holding the lock keeps a setter from testing against a half-reset pair.
  std::lock_guard<std::mutex> lock(g_settings_mutex);
  g_bias_base.store(MAXIMUM);
  g_var_model.store(UNION);
  reset_length_bias();
}

// --- Helpers --------------------------------------------------------------------------------

int TeraEval::redundant(int n) {
  // Longer lengths keep the weight of 255 tokens, whereas eval_red gives up on them with 0.
  if (n < 0) return 0;
  return red_of(n > 255 ? 255 : n);
}

int TeraEval::fine_redundant(int fine_len) {
  if (fine_len < 0) return 0;
  // The largest length let through, 65535, falls on the last entry, 65535 / 16 = 4095.
  return fine_red_of(fine_len >= kFineLimit ? kFineLimit - 1 : fine_len);
}

TeraPhoneticBlend TeraPhoneticBlend::read() {
  // Read only: concurrent scorers must not write the setting back.
  TeraPhoneticBlend blend;
  // A setting of 0 or less leaves the blend's built-in max_diff in place.
  int32_t d = AceTracer::load(max_phonetic_diff());
  if (d > 0) blend.max_diff = d;
  return blend;
}

int TeraEval::phone_eval(int quality, int phonetic_quality, int weight) {
  // Reads the setting on every call; passing a blend read once keeps one value over a whole run of
  // scores.
  return phone_eval(quality, phonetic_quality, weight, TeraPhoneticBlend::read());
}

int TeraEval::phone_eval(int quality, int phonetic_quality, int weight,
                         const TeraPhoneticBlend& blend) {
  // Neither quality may trail the other by more than d, and `weight` is the percentage of the
  // plain one. With d 50 and weight 50, qualities 200 and 100 become 200 and 150, giving 175;
  // qualities 100 and 240 become 190 and 240, giving 215.
  int d = blend.max_diff;
  int p = std::max(phonetic_quality, quality - d);
  int a = std::max(quality, p - d);
  return (p * (100 - weight) + a * weight) / 100;
}

bool TeraEval::can_satisfy(ModelFunc f, int q, int e, int min_quality) {
  // Tests the longest match the lengths allow, so a false answer spares the real comparison. This
  // presumes that f does not fall as the match grows.
  return f(q, std::min(q, e), e) >= min_quality;
}

int TeraEval::get_min_hits(ModelFunc f, int q, int e, int min_quality) {
  // Walks down until a match length fails; the one above it is the smallest that passes. For
  // eval_query with q and e 10 and a bound of 127, 5 still gives 127 and 4 gives 102, so the
  // result is 5. The full match is not tested itself, which is what can_satisfy is for.
  int s = std::min(q, e);
  int k = s - 1;
  while (k >= 0 && f(q, k, e) >= min_quality) --k;
  return std::max(1, k + 1 - (q - s));
}

int TeraEval::get_max_query(ModelFunc f, int len, int min_quality, int limit) {
  // Walks up from `len` with the entry fully matched and stops before the first failure:
  // eval_query with len 8 and a bound of 200 gives 204 at 10 and 185 at 11, so 10. The counter is
  // 64 bits wide so that it can step past the largest int.
  const int top = std::max(limit, len);
  for (Wide q = Wide{len} + 1; q <= top; ++q)
    if (f(static_cast<int>(q), len, len) < min_quality) return static_cast<int>(q - 1);
  return top;
}

// Narrows the range from both ends by the best possible match; lengths in between are not tested.
// eval_maximum with q 10, a bound of 204 and the range 1..20 leaves 8..12. If nothing passes, `to`
// drops to 0, which is an empty range for a `from` of 1 or more.
void TeraEval::limit_lengths(ModelFunc f, int q, int min_quality, int& from, int& to) {
  while (to >= 1 && f(q, std::min(q, to), to) < min_quality) --to;
  while (from < to && f(q, std::min(q, from), from) < min_quality) ++from;
}

// For these modes min(q, e) is not taken as the upper bound of the match length, so limiting by it
// could drop entries that would pass.
bool TeraEval::match_can_pass_lengths(int mode) {
  return mode == BIPOS || mode == SUBSET || mode == SUPERSET || mode == BLOCK || mode == BISEQ;
}

// The range stays untouched for the modes that match_can_pass_lengths names.
void TeraEval::limit_lengths(int mode, ModelFunc f, int q, int min_quality, int& from, int& to) {
  if (!match_can_pass_lengths(mode)) limit_lengths(f, q, min_quality, from, to);
}

int TeraEval::overlap(ModelFunc f, int a_from, int a_to, int b_from, int b_to) {
  // Ranges are half-open: 0..10 and 5..15 share 5, so f gets 10, 5, 10. The 64-bit differences
  // cannot wrap, and a range that is empty, reversed or too long for an int gives 0, as do ranges
  // that only touch.
  const Wide la = Wide{a_to} - a_from, lb = Wide{b_to} - b_from;
  const Wide o = Wide{std::min(a_to, b_to)} - std::max(a_from, b_from);
  if (la <= 0 || lb <= 0 || o <= 0 || la > INT32_MAX || lb > INT32_MAX) return 0;
  return f(static_cast<int>(la), static_cast<int>(o), static_cast<int>(lb));
}

// --- Start-up -------------------------------------------------------------------------------

int TeraEval::init() {
  // Runs while the library loads, so inconsistent names stop the program at the start. Building
  // the tables here spares the first scorer that work, and the flag is set last, after everything
  // is ready. A further call restores the length bias but not the bias base or the VAR model.
  ace_string_init();
  if (!names_consistent()) throw AceException("Inconsistent mode and model names");
  redundancy();
  reset_length_bias();
  sInitialized.store(1);
  return 1;
}

namespace {
// Brings the scoring layer up when the library is loaded.
const int kLoaded = TeraEval::init();
}  // namespace

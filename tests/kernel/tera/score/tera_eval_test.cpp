/*
 * Covers TeraEval: the names of modes and models, the bit and length tables, the scoring functions
 * and the helpers that plan a search from them. A scoring function takes query, match and entry
 * length and gives a quality, 255 being a perfect match. It is looked up by model number and a
 * negated flag, and can then be turned into its fine twin, for lengths of 255 per token, or into a
 * function with query and entry exchanged. BIAS, SWAP_BIAS and VAR score through other models and
 * read process-wide settings, so tests that depend on those settings run in a fixture that resets
 * them. Two tests change settings while other code is scoring.
 */
#include "kernel/tera/score/tera_eval.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "kernel/ace/ace_tracer.h"
#include "testing/capture_reporter.h"
#include "testing/succeeded.h"

namespace {

// Serves as the format string in no_such_mode, so it must keep exactly one %s. The expected
// warning is compared as a whole, newline included.
const char* const kNoSuchMode = "No such mode: '%s' taking default levenshtein\n";

// snprintf cuts at the buffer size and terminates the text; 300 bytes are ample for the short
// names used here. The returned string is a copy, so nothing points into the local buffer.
std::string no_such_mode(const char* name) {
  char line[300];
  snprintf(line, sizeof line, kNoSuchMode, name);
  return line;
}

TEST(TeraEvalNames, ModeNamesAndDefaults) {
  struct Case {
    const char* name;
    TeraEval::Mode mode;
    TeraEval::Model model;
  };
  // Names are matched without regard to case, and several names may lead to one mode: "abbrev" to
  // PREFIX, "infix" to FACTOR, "lcs" to SEQ, "blockedit" to BLOCK. The third column is the model
  // the mode falls back on when none is chosen.
  const Case cases[] = {
      {"exact", TeraEval::EXACT, TeraEval::MAXIMUM},
      {"LEVENSHTEIN", TeraEval::LEVENSHTEIN, TeraEval::MAXIMUM},
      {"Prefix", TeraEval::PREFIX, TeraEval::SHORT},
      {"abbrev", TeraEval::PREFIX, TeraEval::SHORT},
      {"ABBREV", TeraEval::PREFIX, TeraEval::SHORT},
      {"suffix", TeraEval::SUFFIX, TeraEval::SHORT},
      {"infix", TeraEval::FACTOR, TeraEval::SHORT},
      {"cover", TeraEval::COVER, TeraEval::LONG},
      {"close", TeraEval::CLOSE, TeraEval::LONG},
      {"extend", TeraEval::EXTEND, TeraEval::LONG},
      {"position", TeraEval::POSITION, TeraEval::MAXIMUM},
      {"bipos", TeraEval::BIPOS, TeraEval::MAXIMUM},
      {"lcs", TeraEval::SEQ, TeraEval::MAXIMUM},
      {"biseq", TeraEval::BISEQ, TeraEval::MAXIMUM},
      {"wildcard", TeraEval::WILDCARD, TeraEval::QUERY},
      {"front", TeraEval::FRONT, TeraEval::PARTIAL},
      {"back", TeraEval::BACK, TeraEval::PARTIAL},
      {"mid", TeraEval::MID, TeraEval::PARTIAL},
      {"bigrams", TeraEval::BIGRAMS, TeraEval::MAXIMUM},
      {"subset", TeraEval::SUBSET, TeraEval::QUERY},
      {"superset", TeraEval::SUPERSET, TeraEval::ENTRY},
      {"block", TeraEval::BLOCK, TeraEval::PARTIAL},
      {"blockedit", TeraEval::BLOCK, TeraEval::PARTIAL},
      {"BlockEdit", TeraEval::BLOCK, TeraEval::PARTIAL},
      {"subword", TeraEval::SUBWORD, TeraEval::ENTRY},
      {"scan", TeraEval::SCAN, TeraEval::MAXIMUM},
  };
  CaptureDefault capture;
  for (const auto& c : cases) {
    // Starts from NO_MODEL so that a lookup which forgets to write the model is noticed.
    TeraEval::Model model = TeraEval::NO_MODEL;
    EXPECT_EQ(TeraEval::get_mode(c.name, &model), c.mode) << c.name;
    EXPECT_EQ(model, c.model) << c.name;
    // The same default is reachable by name and by mode number; both ways have to agree.
    EXPECT_EQ(TeraEval::get_default_model(c.mode), c.model) << c.name;
  }
  EXPECT_TRUE(capture.lines.empty()) << capture.all();
}

TEST(TeraEvalNames, UnknownModeWarnsAndFallsBack) {
  // Blanks are not trimmed, and neither a shortened nor a lengthened name is accepted.
  // "BLOCK_EDIT" fails although "blockedit" is known, so underscores count as well.
  const char* const unknown[] = {" prefix", "prefix ", "", "pre", "prefixx", "lev", "BLOCK_EDIT"};
  for (const char* name : unknown) {
    // A new capture for each name, so that the count of one warning starts from zero.
    CaptureDefault capture;
    TeraEval::Model model = TeraEval::NO_MODEL;
    EXPECT_EQ(TeraEval::get_mode(name, &model), TeraEval::LEVENSHTEIN) << name;
    EXPECT_EQ(model, TeraEval::MAXIMUM) << name;
    ASSERT_EQ(capture.lines.size(), 1u) << name;
    EXPECT_EQ(capture.lines[0].text, no_such_mode(name));
    EXPECT_EQ(capture.lines[0].event, AceReporter::kWarningEvent);
  }
  CaptureDefault capture;
  TeraEval::Model model = TeraEval::NO_MODEL;
  // A null name takes the same fallback as an unknown one but without a warning, whereas the empty
  // string above does warn. The model pointer may be null too.
  EXPECT_EQ(TeraEval::get_mode(nullptr, &model), TeraEval::LEVENSHTEIN);
  EXPECT_EQ(model, TeraEval::MAXIMUM);
  EXPECT_EQ(TeraEval::get_mode("Prefix", nullptr), TeraEval::PREFIX);
  EXPECT_TRUE(capture.lines.empty()) << capture.all();
}

TEST(TeraEvalNames, ModelNames) {
  struct Case {
    const char* name;
    int model;
  };
  // Aliases share a number: "match" is QUERY, "dice" MEAN, "jaccard" and "tanimoto" UNION,
  // "candidate" ENTRY. Null means the default MAXIMUM, 10, while an empty or unknown name gives
  // -1. Unlike get_mode, this lookup lets the caller see that the name was wrong.
  const Case cases[] = {
      {"query", 0},     {"match", 0},      {"QUERY_RAW", 1}, {"raw_query", 1}, {"short", 2},
      {"em_query", 3},  {"query_em", 3},   {"mean", 4},      {"Dice", 4},      {"em_entry", 5},
      {"entry_em", 5},  {"long", 6},       {"entry", 7},     {"candidate", 7}, {"entry_raw", 8},
      {"raw_entry", 8}, {"union", 9},      {"jaccard", 9},   {"Tanimoto", 9},  {"maximum", 10},
      {"minimum", 11},  {"product", 12},   {"geo", 13},      {"error", 14},    {"errors", 14},
      {"raw", 15},      {"redundant", 16}, {"partial", 17},  {"bias", 18},     {"swap_bias", 19},
      {"var", 20},      {nullptr, 10},     {"bia", -1},      {"", -1},         {" union", -1},
      {"union ", -1},   {"swap bias", -1}, {"maximums", -1},
  };
  // The conditional keeps a null name out of the failure message, as streaming a null char pointer
  // is undefined.
  for (const auto& c : cases)
    EXPECT_EQ(TeraEval::get_model_enum(c.name), c.model) << (c.name ? c.name : "(null)");
}

TEST(TeraEvalNames, NamesRoundTripAndRanges) {
  // Ties the order of the name table to the enum values: a mode added in one place alone shifts
  // the names, and the round trip breaks. Where a name is not found, get_mode answers LEVENSHTEIN,
  // so the comparison fails for every mode but that one.
  for (int mode = 0; mode < TeraEval::kNumModes; ++mode) {
    ASSERT_NE(TeraEval::get_mode_name(mode), nullptr);
    EXPECT_EQ(TeraEval::get_mode(TeraEval::get_mode_name(mode)), mode);
    EXPECT_NE(TeraEval::get_mode_description(mode), nullptr);
  }
  for (int model = 0; model < TeraEval::kNumModels; ++model) {
    ASSERT_NE(TeraEval::get_model_name(model), nullptr);
    EXPECT_EQ(TeraEval::get_model_enum(TeraEval::get_model_name(model)), model);
  }
  // The round trip alone would accept a consistent renumbering; these fixed pairs would not.
  EXPECT_STREQ(TeraEval::get_mode_name(1), "LEVENSHTEIN");
  EXPECT_STREQ(TeraEval::get_mode_name(19), "BLOCK");
  EXPECT_STREQ(TeraEval::get_mode_name(21), "SCAN");
  EXPECT_STREQ(TeraEval::get_model_name(9), "UNION");
  EXPECT_STREQ(TeraEval::get_model_name(19), "SWAP_BIAS");
  EXPECT_STREQ(TeraEval::get_mode_description(20),
               "like BLOCKEDIT, but cost free jumps only at word boundaries");
  // Valid modes are 0 to 21 and valid models 0 to 20; one step outside gives null, so a caller
  // must check before using the name.
  EXPECT_EQ(TeraEval::get_mode_name(-1), nullptr);
  EXPECT_EQ(TeraEval::get_mode_name(22), nullptr);
  EXPECT_EQ(TeraEval::get_model_name(-1), nullptr);
  EXPECT_EQ(TeraEval::get_model_name(21), nullptr);
  // A name longer than any known one is unknown, however it starts.
  std::string long_name = "union" + std::string(400, 'x');
  EXPECT_EQ(TeraEval::get_model_enum(long_name.c_str()), -1);
}

TEST(TeraEvalNames, ReasonCodes) {
  // Reason 8 has the code '\0', the same answer as for a number out of range, so the code alone
  // cannot tell the two apart.
  const char expected[] = {'p', 'P', 's', 'S', 'v', 't', 'w', 'a', '\0'};
  for (int reason = 0; reason <= 8; ++reason)
    EXPECT_EQ(TeraEval::get_reason_code(reason), expected[reason]) << reason;
  EXPECT_EQ(TeraEval::get_reason_code(9), '\0');
  EXPECT_EQ(TeraEval::get_reason_code(-1), '\0');
}

TEST(TeraEvalTables, BitTables) {
  // sFirst gives the index of the lowest set bit: 12 is binary 1100, hence 2. Zero has no such bit
  // and is marked with 255. sCount holds the number of set bits, and sFlip mirrors the eight bits
  // of a byte, so 0x0F becomes 0xF0.
  EXPECT_EQ(TeraEval::sFirst[0], 255);
  EXPECT_EQ(TeraEval::sFirst[1], 0);
  EXPECT_EQ(TeraEval::sFirst[12], 2);
  EXPECT_EQ(TeraEval::sFirst[4096], 12);
  EXPECT_EQ(TeraEval::sCount[8191], 13);
  EXPECT_EQ(TeraEval::sFlip[1], 128);
  EXPECT_EQ(TeraEval::sFlip[0x0F], 0xF0);
  // Starts at 1 because __builtin_ctz is undefined for 0. The last index, 8191, has 13 bits set.
  for (int x = 1; x < 8192; ++x) {
    ASSERT_EQ(TeraEval::sCount[x], __builtin_popcount(x)) << x;
    ASSERT_EQ(TeraEval::sFirst[x], __builtin_ctz(x)) << x;
  }
  for (int x = 0; x < 256; ++x) {
    // Mirroring twice must give the byte back, and the lowest bit must land in the highest place.
    // The second check is needed because a table that leaves bytes unchanged would pass the first.
    ASSERT_EQ(TeraEval::sFlip[TeraEval::sFlip[x]], x) << x;
    ASSERT_EQ(TeraEval::sFlip[x] >> 7, x & 1) << x;
  }
  // The tables are ready without a call from this test, and a further init() reports the same
  // state again.
  EXPECT_EQ(TeraEval::sInitialized.load(), 1);
  EXPECT_EQ(TeraEval::init(), 1);
}

}  // namespace

namespace {

using Func = TeraEval::ModelFunc;

int eval(int model, int q, int m, int e) {
  return TeraEval::get_model_func(model, 0)(q, m, e);
}
int neg(int model, int q, int m, int e) {
  return TeraEval::get_model_func(model, 1)(q, m, e);
}
// Lengths are fine ones here, 255 for a whole token. The negated flag picks the function first and
// the twin is taken from that, so a negated function can have a twin of its own.
int fine(int model, int negated, int q, int m, int e) {
  return TeraEval::fine_model_func(TeraEval::get_model_func(model, negated))(q, m, e);
}

// Settings are process-wide: every test that reads or changes them starts from the defaults.
class TeraEvalSettings : public ::testing::Test {
 protected:
  void SetUp() override { TeraEval::reset_settings(); }
  void TearDown() override { TeraEval::reset_settings(); }
};

// Shared by two tables that measure differently: ModelValues counts tokens, FineTwinValues counts
// 255 per token.
struct ModelCase {
  int model;
  int negated;
  int q, m, e;
  int expected;
};

TEST_F(TeraEvalSettings, ModelValues) {
  // Divisions cut off the fraction: QUERY (4, 3) is 765 / 4 = 191. SHORT takes a reduction for the
  // surplus of the entry, so (4, 4, 12) loses 8 and gives 247. ERROR with a query at least as long
  // as the entry counts q - e + m: for (5, 3, 4) that is 4, and 255 * 4 / 5 = 204. The RAW family
  // has no floor and reaches -45. REDUNDANT answers 0 for a query of 300 tokens in both forms,
  // where VAR answers 0 and 255.
  const ModelCase cases[] = {
      {TeraEval::QUERY, 0, 3, 3, 10, 255},
      {TeraEval::QUERY, 0, 0, 0, 5, 0},
      {TeraEval::QUERY, 1, 0, 0, 5, 255},
      {TeraEval::QUERY, 0, 4, 3, 100, 191},
      {TeraEval::QUERY_RAW, 0, 5, 3, 9, 253},
      {TeraEval::QUERY_RAW, 1, 5, 3, 9, 2},
      {TeraEval::QUERY_RAW, 0, 300, 0, 1, -45},
      {TeraEval::SHORT, 0, 4, 4, 12, 247},
      {TeraEval::SHORT, 0, 4, 4, 40, 239},
      {TeraEval::SHORT, 0, 4, 1, 100000, 15},
      {TeraEval::SHORT, 0, 2, 0, 50, 0},   // clamped at 0
      {TeraEval::SHORT, 0, 2, 3, 3, 255},  // clamped at 255
      {TeraEval::SHORT, 0, 0, 0, 5, 0},
      {TeraEval::SHORT, 1, 0, 0, 5, 255},
      {TeraEval::SHORT, 1, 4, 4, 12, 8},
      {TeraEval::EM_QUERY, 0, 4, 4, 8, 226},
      {TeraEval::EM_QUERY, 1, 4, 4, 8, 29},
      {TeraEval::MEAN, 0, 4, 3, 6, 153},
      {TeraEval::MEAN, 0, 0, 0, 0, 0},
      {TeraEval::MEAN, 1, 0, 0, 0, 255},
      {TeraEval::EM_ENTRY, 0, 4, 4, 8, 136},
      {TeraEval::LONG, 0, 12, 4, 4, 247},
      {TeraEval::LONG, 0, 4, 4, 0, 0},
      {TeraEval::LONG, 1, 4, 4, 0, 255},
      {TeraEval::ENTRY, 0, 4, 3, 6, 127},
      {TeraEval::ENTRY_RAW, 0, 5, 3, 9, 249},
      {TeraEval::ENTRY_RAW, 1, 5, 3, 9, 6},
      {TeraEval::UNION, 0, 4, 3, 6, 109},
      {TeraEval::UNION, 1, 4, 3, 6, 146},
      {TeraEval::MAXIMUM, 0, 4, 3, 6, 127},
      {TeraEval::MAXIMUM, 0, 6, 3, 4, 127},
      {TeraEval::MINIMUM, 0, 4, 3, 6, 191},
      {TeraEval::PRODUCT, 0, 4, 2, 8, 31},
      {TeraEval::PRODUCT, 0, 0, 2, 8, 0},
      {TeraEval::GEO, 0, 4, 4, 9, 170},
      {TeraEval::GEO, 0, 2, 1, 8, 63},
      {TeraEval::GEO, 0, 0, 3, 5, 0},
      {TeraEval::GEO, 1, 0, 3, 5, 255},
      {TeraEval::ERROR, 0, 5, 3, 4, 204},
      {TeraEval::ERROR, 0, 3, 2, 5, 170},
      {TeraEval::ERROR, 1, 3, 2, 5, 255},
      {TeraEval::ERROR, 0, 6, 1, 2, 212},  // t = 5
      {TeraEval::ERROR, 0, 6, 0, 6, 0},    // t = 0
      {TeraEval::ERROR, 1, 6, 1, 2, 255 - 42},
      {TeraEval::ERROR, 1, 2, 0, 6, 255 + 510},  // no floor on the cost
      {TeraEval::ERROR, 0, 0, 0, 0, 0},
      {TeraEval::ERROR, 1, 0, 0, 5, 255},
      {TeraEval::RAW, 0, 300, 0, 10, -45},
      {TeraEval::RAW, 1, 300, 0, 10, 300},
      {TeraEval::RAW, 0, 4, 3, 6, 252},
      {TeraEval::REDUNDANT, 0, 300, 5, 5, 0},
      {TeraEval::REDUNDANT, 1, 300, 5, 5, 0},
      {TeraEval::REDUNDANT, 0, 5, 5, 5, 255},
      {TeraEval::REDUNDANT, 0, 10, 5, 3, 146},  // 255 * 1189 / 2064
      {TeraEval::REDUNDANT, 1, 10, 5, 3, 109},
      {TeraEval::PARTIAL, 0, 3, 3, 3, 255},
      {TeraEval::PARTIAL, 0, 3, 3, 10, 231},
      {TeraEval::PARTIAL, 0, 10, 3, 3, 231},
      {TeraEval::PARTIAL, 0, 2, 1, 2, 131},
      {TeraEval::PARTIAL, 0, 2, 3, 5, 254},    // above 255
      {TeraEval::PARTIAL, 0, 2, 3, 104, 254},  // exactly 255, m covers no side
      {TeraEval::PARTIAL, 1, 2, 3, 104, 1},
      {TeraEval::PARTIAL, 0, 0, 0, 4, 0},
      {TeraEval::PARTIAL, 1, 3, 3, 10, 24},
      {TeraEval::BIAS, 0, 1, 0, 1, 71},
      {TeraEval::BIAS, 0, 1, 1, 1, 255},
      {TeraEval::BIAS, 0, 6, 3, 6, 127},
      {TeraEval::BIAS, 0, 1, 0, 9, 0},
      {TeraEval::BIAS, 1, 1, 0, 9, 255},
      {TeraEval::BIAS, 1, 1, 0, 1, 184},
      {TeraEval::BIAS, 0, 1, 0, 300, 0},  // lengths above 255 read entry 255
      {TeraEval::SWAP_BIAS, 0, 1, 0, 9, 71},
      {TeraEval::SWAP_BIAS, 0, 9, 0, 1, 0},
      {TeraEval::SWAP_BIAS, 1, 1, 0, 9, 184},
      {TeraEval::VAR, 0, 300, 5, 5, 0},
      {TeraEval::VAR, 1, 300, 5, 5, 255},
      {TeraEval::VAR, 0, 5, 5, 5, 255},
      {TeraEval::VAR, 0, 10, 5, 3, 187},  // UNION of 2064, 1189, 742
      {TeraEval::VAR, 1, 10, 5, 3, 68},
  };
  for (const auto& c : cases) {
    Func f = TeraEval::get_model_func(c.model, c.negated);
    ASSERT_NE(f, nullptr) << c.model;
    // PARTIAL (3, 3, 10) shows its two reductions at work: the longer side takes 36 off 255, the
    // shorter adds 12, and 219 * 3 / 3 + 12 = 231. When the sum reaches 255 without a full match,
    // 254 is given instead, which keeps 255 for perfect hits.
    EXPECT_EQ(f(c.q, c.m, c.e), c.expected)
        << (c.negated ? "negated " : "") << TeraEval::get_model_name(c.model) << "(" << c.q << ", "
        << c.m << ", " << c.e << ")";
  }
}

TEST_F(TeraEvalSettings, FineTwinValues) {
  // The negated twins are not simply 255 minus the plain ones. SHORT at (510, 255, 1020) gives 124
  // plain, with the reduction taken from e - m, and 130 negated, with it taken from e - q; the two
  // add up to 254. With an empty query both forms give 0. BIAS finds its length by dividing by
  // 256, so an entry of 255 counts as length 0 and one of 256 as length 1.
  const ModelCase cases[] = {
      {TeraEval::SHORT, 0, 510, 255, 1020, 124},  // LR(765 / 255)
      {TeraEval::SHORT, 0, 510, 600, 510, 255},   // d < 0: no reduction
      {TeraEval::SHORT, 0, 0, 0, 510, 0},
      {TeraEval::SHORT, 1, 510, 255, 1020, 130},  // 255 - (127 - 510 / 255)
      {TeraEval::SHORT, 1, 0, 0, 510, 0},
      {TeraEval::LONG, 0, 1020, 255, 510, 124},
      {TeraEval::LONG, 1, 1020, 255, 510, 130},
      {TeraEval::LONG, 1, 510, 0, 0, 0},
      {TeraEval::PARTIAL, 0, 765, 765, 765, 255},
      {TeraEval::PARTIAL, 0, 765, 765, 2550, 231},
      {TeraEval::PARTIAL, 1, 510, 255, 1020, 130},
      {TeraEval::PARTIAL, 1, 0, 0, 1020, 0},
      {TeraEval::REDUNDANT, 0, 256, 256, 256, 255},
      {TeraEval::REDUNDANT, 0, 65536, 100, 200, 0},  // plain ratio from 65536 on
      {TeraEval::REDUNDANT, 0, 70000, 70000, 10, 255},
      {TeraEval::REDUNDANT, 1, 65536, 100, 200, 0},
      {TeraEval::REDUNDANT, 1, 256, 256, 256, 0},
      {TeraEval::RAW, 0, 1020, 510, 255, 253},
      {TeraEval::RAW, 1, 1020, 510, 255, 2},
      {TeraEval::QUERY_RAW, 0, 1020, 510, 5000, 253},
      {TeraEval::QUERY_RAW, 1, 1020, 510, 5000, 2},
      {TeraEval::ENTRY_RAW, 0, 5000, 510, 1020, 253},
      {TeraEval::ENTRY_RAW, 1, 5000, 510, 1020, 2},
      {TeraEval::BIAS, 0, 255, 0, 255, 0},   // bias of 255 / 256 = length 0
      {TeraEval::BIAS, 0, 256, 0, 256, 71},  // bias of length 1
      {TeraEval::BIAS, 1, 256, 0, 256, 184},
      {TeraEval::BIAS, 0, 256, 0, 70000, 0},  // entry 255
      {TeraEval::SWAP_BIAS, 0, 256, 0, 5000, 71},
      {TeraEval::SWAP_BIAS, 1, 256, 0, 5000, 184},
      {TeraEval::VAR, 0, 4000, 4000, 4000, 255},
      {TeraEval::VAR, 0, 0, 0, 0, 0},
      {TeraEval::VAR, 1, 4000, 4000, 4000, 0},
      {TeraEval::VAR, 0, 1 << 24, 1 << 24, 1 << 24, 255},  // shifted below 65536 first
      {TeraEval::MEAN, 0, 4, 3, 6, 153},                   // ratio models are their own twins
  };
  for (const auto& c : cases) {
    EXPECT_EQ(fine(c.model, c.negated, c.q, c.m, c.e), c.expected)
        << "fine " << (c.negated ? "negated " : "") << TeraEval::get_model_name(c.model) << "("
        << c.q << ", " << c.m << ", " << c.e << ")";
  }
}

// On whole tokens (255 per token) the fine twins of these models give the token-length values.
TEST(TeraEvalModels, FineTwinsAgreeOnWholeTokens) {
  // These models divide lengths or their differences by 255, which is exact for multiples of 255.
  // BIAS and SWAP_BIAS are left out since they divide by 256: one whole token, 255, would read the
  // bias of length 0.
  const int models[] = {TeraEval::SHORT,     TeraEval::LONG,      TeraEval::PARTIAL,
                        TeraEval::QUERY_RAW, TeraEval::ENTRY_RAW, TeraEval::RAW};
  for (int model : models) {
    Func f = TeraEval::get_model_func(model, 0);
    Func twin = TeraEval::fine_model_func(f);
    // Makes sure that two different functions are compared; if a model were its own twin, scaled
    // lengths would go into the token version.
    ASSERT_NE(twin, f) << model;
    for (int q = 0; q <= 12; ++q)
      for (int e = 0; e <= 12; ++e)
        for (int m = 0; m <= std::min(q, e); ++m)
          ASSERT_EQ(twin(255 * q, 255 * m, 255 * e), f(q, m, e))
              << TeraEval::get_model_name(model) << "(" << q << ", " << m << ", " << e << ")";
  }
}

// Every negated function is 255 minus the quality, apart from the costs defined on their own.
TEST_F(TeraEvalSettings, NegatedIsComplement) {
  // m runs up to 9 regardless of q and e, so matches longer than a side are included. The lengths
  // stay far below 255, above which REDUNDANT gives 0 in both forms and the rule would not hold.
  for (int model = 0; model < TeraEval::kNumModels; ++model) {
    for (int q = 0; q <= 9; ++q)
      for (int e = 0; e <= 9; ++e)
        for (int m = 0; m <= 9; ++m) {
          int expected = 255 - eval(model, q, m, e);
          // The cost of ERROR keeps one formula where the quality has two cases. For (3, 2, 5) the
          // quality is 255 * 2 / 3 = 170, while the cost is 255 - 255 * (3 + 2 - 5) / 3 = 255. The
          // test for q == 0 keeps the division defined.
          if (model == TeraEval::ERROR)
            expected = q == 0 ? 255 : 255 - 255 * (q + m - std::max(q, e)) / q;
          ASSERT_EQ(neg(model, q, m, e), expected)
              << TeraEval::get_model_name(model) << "(" << q << ", " << m << ", " << e << ")";
        }
  }
}

TEST(TeraEvalModels, FunctionLookups) {
  EXPECT_EQ(TeraEval::get_model_func(-1, 0), nullptr);
  EXPECT_EQ(TeraEval::get_model_func(21, 1), nullptr);
  for (int model = 0; model < TeraEval::kNumModels; ++model) {
    Func f = TeraEval::get_model_func(model, 0);
    Func n = TeraEval::get_model_func(model, 1);
    ASSERT_NE(f, nullptr);
    ASSERT_NE(n, nullptr);
    EXPECT_NE(f, n);
    Func ff = TeraEval::fine_model_func(f);
    // Asking for the twin twice does no harm, so a caller need not remember whether a function is
    // already a fine one.
    EXPECT_EQ(TeraEval::fine_model_func(ff), ff) << model;  // a twin is its own twin
    // Plain QUERY is the one function that can be evaluated before the entry length is known. Its
    // negated form reports that it needs the length, like the rest.
    EXPECT_EQ(TeraEval::needs_entry_length(f), model != TeraEval::QUERY) << model;
    EXPECT_TRUE(TeraEval::needs_entry_length(n)) << model;
  }
  // The ratio models are their own fine twins.
  const int ratio[] = {TeraEval::QUERY,   TeraEval::EM_QUERY, TeraEval::MEAN,    TeraEval::EM_ENTRY,
                       TeraEval::ENTRY,   TeraEval::UNION,    TeraEval::MAXIMUM, TeraEval::MINIMUM,
                       TeraEval::PRODUCT, TeraEval::GEO,      TeraEval::ERROR};
  for (int model : ratio)
    for (int negated = 0; negated <= 1; ++negated) {
      Func f = TeraEval::get_model_func(model, negated);
      EXPECT_EQ(TeraEval::fine_model_func(f), f) << model;
    }
  EXPECT_EQ(TeraEval::fine_model_func(nullptr), nullptr);
}

TEST(TeraEvalModels, Swaps) {
  // Indexed by model number, and its own inverse: QUERY 0 and ENTRY 7 point at each other, as do 1
  // and 8, 2 and 6, 3 and 5, 18 and 19. The remaining models map to themselves.
  const int swapped[] = {7, 8, 6, 5, 4, 3, 2, 0, 1, 9, 10, 11, 12, 13, 14, 15, 16, 17, 19, 18, 20};
  for (int model = 0; model < TeraEval::kNumModels; ++model)
    EXPECT_EQ(TeraEval::get_swap_model(model), swapped[model]) << model;
  EXPECT_EQ(TeraEval::get_swap_model(-1), -1);
  EXPECT_EQ(TeraEval::get_swap_model(21), -1);

  auto f = [](int model, int negated) { return TeraEval::get_model_func(model, negated); };
  struct Case {
    Func given, expected;
  };
  // Swapping a function is not the same as swapping a model number. BIAS turns into SWAP_BIAS, but
  // SWAP_BIAS stays as it is, though get_swap_model(19) gives 18. The negated SHORT, LONG and
  // QUERY_RAW also come back unchanged, so a caller cannot rely on the roles having been
  // exchanged.
  const Case cases[] = {
      {f(TeraEval::QUERY, 0), f(TeraEval::ENTRY, 0)},
      {f(TeraEval::ENTRY, 0), f(TeraEval::QUERY, 0)},
      {f(TeraEval::QUERY_RAW, 0), f(TeraEval::ENTRY_RAW, 0)},
      {f(TeraEval::ENTRY_RAW, 0), f(TeraEval::QUERY_RAW, 0)},
      {f(TeraEval::SHORT, 0), f(TeraEval::LONG, 0)},
      {f(TeraEval::LONG, 0), f(TeraEval::SHORT, 0)},
      {f(TeraEval::EM_QUERY, 0), f(TeraEval::EM_ENTRY, 0)},
      {f(TeraEval::EM_ENTRY, 0), f(TeraEval::EM_QUERY, 0)},
      {f(TeraEval::BIAS, 0), f(TeraEval::SWAP_BIAS, 0)},
      {f(TeraEval::SWAP_BIAS, 0), f(TeraEval::SWAP_BIAS, 0)},
      {f(TeraEval::QUERY, 1), f(TeraEval::ENTRY, 1)},
      {f(TeraEval::ENTRY, 1), f(TeraEval::QUERY, 1)},
      {f(TeraEval::EM_QUERY, 1), f(TeraEval::EM_ENTRY, 1)},
      {f(TeraEval::EM_ENTRY, 1), f(TeraEval::EM_QUERY, 1)},
      {f(TeraEval::BIAS, 1), f(TeraEval::SWAP_BIAS, 1)},
      {f(TeraEval::SWAP_BIAS, 1), f(TeraEval::SWAP_BIAS, 1)},
      {f(TeraEval::SHORT, 1), f(TeraEval::SHORT, 1)},
      {f(TeraEval::LONG, 1), f(TeraEval::LONG, 1)},
      {f(TeraEval::RAW, 1), f(TeraEval::RAW, 1)},
      {f(TeraEval::QUERY_RAW, 1), f(TeraEval::QUERY_RAW, 1)},
      {f(TeraEval::VAR, 0), f(TeraEval::VAR, 0)},
      {f(TeraEval::MEAN, 0), f(TeraEval::MEAN, 0)},
  };
  for (size_t i = 0; i < std::size(cases); ++i)
    EXPECT_EQ(TeraEval::swap_model_func(cases[i].given), cases[i].expected) << "case " << i;
  // Fine twins are not swapped either; whoever needs both has to swap first and take the twin
  // afterwards.
  Func fine_short = TeraEval::fine_model_func(f(TeraEval::SHORT, 0));
  EXPECT_EQ(TeraEval::swap_model_func(fine_short), fine_short);
  // A swapped function scores with the roles exchanged.
  for (int model : {TeraEval::QUERY, TeraEval::SHORT, TeraEval::EM_QUERY, TeraEval::QUERY_RAW})
    EXPECT_EQ(TeraEval::swap_model_func(f(model, 0))(6, 3, 4), f(model, 0)(4, 3, 6)) << model;
}

TEST(TeraEvalTables, LengthCurves) {
  struct Case {
    int x, lr, sr;
  };
  // Up to 8 the length reduction equals x; from there it gains 4 with each doubling, 12 at 16 and
  // 16 at 32, until it stops at 48 from 8192 on. The strong reduction is four times as steep, 32
  // at 8 and 16 more per doubling, and stops at 128 from 512 on. Negative lengths cost nothing.
  const Case cases[] = {
      {-1, 0, 0},         {0, 0, 0},      {3, 3, 12},     {8, 8, 32},      {9, 8, 34},
      {16, 12, 48},       {17, 12, 49},   {32, 16, 64},   {33, 16, 64},    {36, 16, 66},
      {64, 20, 80},       {65, 20, 80},   {128, 24, 96},  {129, 24, 96},   {256, 28, 112},
      {257, 28, 112},     {512, 32, 128}, {513, 32, 128}, {8192, 48, 128}, {8193, 48, 128},
      {1 << 30, 48, 128},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(TeraEval::length_reduction(c.x), c.lr) << c.x;
    EXPECT_EQ(TeraEval::strong_reduction(c.x), c.sr) << c.x;
  }
  // Both curves rise without jumps at the joints.
  for (int x = 0; x < 20000; ++x) {
    int d = TeraEval::length_reduction(x + 1) - TeraEval::length_reduction(x);
    ASSERT_TRUE(d == 0 || d == 1) << x;
    ASSERT_GE(TeraEval::strong_reduction(x + 1), TeraEval::strong_reduction(x)) << x;
  }
}

TEST(TeraEvalTables, RedundantLengths) {
  struct Case {
    int n, r;
  };
  // Every further token adds less: the first counts 253, the second 248, the third 241. Lengths
  // above 255 read the last entry, 23096, and negative ones give 0.
  const Case cases[] = {{0, 0},     {1, 253},   {2, 501},     {3, 742}, {5, 1189},
                        {10, 2064}, {20, 3115}, {255, 23096}, {-1, 0},  {1000, 23096}};
  for (const auto& c : cases) EXPECT_EQ(TeraEval::redundant(c.n), c.r) << c.n;
  EXPECT_EQ(TeraEval::fine_redundant(0), 0);
  // The fine table moves in steps of 16, so 256 and 271 share a value. Its scale is about 16 times
  // that of redundant(), 4070 against 253 for roughly one token, so the two must not be mixed in
  // one ratio. 4095 * 16 = 65520 is the last step below 65536, from which on VAR shifts its
  // lengths and REDUNDANT uses the plain ratio.
  EXPECT_EQ(TeraEval::fine_redundant(16 * 16), 4070);
  EXPECT_EQ(TeraEval::fine_redundant(16 * 16 + 15), 4070);
  EXPECT_EQ(TeraEval::fine_redundant(4095 * 16), 372095);
  EXPECT_EQ(TeraEval::fine_redundant(-5), 0);
  for (int n = 1; n < 256; ++n) {
    int step = TeraEval::redundant(n) - TeraEval::redundant(n - 1);
    ASSERT_GE(step, 84) << n;  // every token weighs at least a third
    ASSERT_LE(step, 255) << n;
  }
}

TEST_F(TeraEvalSettings, LengthBias) {
  const int defaults[] = {0, 100, 100, 80, 40, 20, 0};
  for (int len = 0; len < 7; ++len) EXPECT_EQ(TeraEval::get_length_bias(len), defaults[len]);
  // A negative length has no bias and gives -1, unlike set_length_bias, which raises a negative
  // start to 0.
  EXPECT_EQ(TeraEval::get_length_bias(-1), -1);

  // Values from -100 to 255 are accepted. Anything outside returns -1 and leaves the table alone;
  // success returns the bias itself.
  EXPECT_EQ(TeraEval::set_length_bias(0, 10, -101), -1);
  EXPECT_EQ(TeraEval::set_length_bias(0, 10, 256), -1);
  EXPECT_EQ(TeraEval::get_length_bias(1), 100);

  // The second argument is the end of the range and is not included; a negative end means the
  // start alone.
  EXPECT_EQ(TeraEval::set_length_bias(3, -1, 50), 50);  // one length
  EXPECT_EQ(TeraEval::get_length_bias(2), 100);
  EXPECT_EQ(TeraEval::get_length_bias(3), 50);
  EXPECT_EQ(TeraEval::get_length_bias(4), 40);

  // Ranges are cut at 255, the last entry. Longer lengths read that entry, so setting it changes
  // the bias for everything above 255 as well.
  EXPECT_EQ(TeraEval::set_length_bias(250, 1000, 50), 50);
  EXPECT_EQ(TeraEval::get_length_bias(249), 0);
  EXPECT_EQ(TeraEval::get_length_bias(250), 50);
  EXPECT_EQ(TeraEval::get_length_bias(255), 50);
  EXPECT_EQ(TeraEval::get_length_bias(1000), 50);

  EXPECT_EQ(TeraEval::set_length_bias(-5, -1, 20), 20);  // length 0 only
  EXPECT_EQ(TeraEval::get_length_bias(0), 20);
  EXPECT_EQ(TeraEval::get_length_bias(1), 100);

  // A range that covers no length is not an error: the bias comes back as if set, but neither
  // length 6 nor 255 has changed.
  EXPECT_EQ(TeraEval::set_length_bias(6, 6, 9), 9);  // empty range
  EXPECT_EQ(TeraEval::set_length_bias(1000, -1, 9), 9);
  EXPECT_EQ(TeraEval::get_length_bias(6), 0);
  EXPECT_EQ(TeraEval::get_length_bias(255), 50);

  // A negative bias lowers qualities and cuts those at or below it.
  EXPECT_EQ(TeraEval::set_length_bias(2, 3, -100), -100);
  EXPECT_EQ(eval(TeraEval::BIAS, 2, 1, 2), 44);  // 255 * 27 / 155
  // A full match keeps 255 under a negative bias too, because bias is added above and below the
  // line: 255 * (255 - 100) / (255 - 100).
  EXPECT_EQ(eval(TeraEval::BIAS, 2, 2, 2), 255);
  EXPECT_EQ(TeraEval::set_length_bias(2, 3, -127), -1);
  EXPECT_EQ(TeraEval::set_length_bias(2, 3, -50), -50);
  EXPECT_EQ(eval(TeraEval::BIAS, 4, 1, 2), 16);  // 255 * (63 - 50) / 205
  EXPECT_EQ(eval(TeraEval::BIAS, 6, 1, 2), 0);   // 42 <= 50
  EXPECT_EQ(neg(TeraEval::BIAS, 6, 1, 2), 255);
}

TEST_F(TeraEvalSettings, BiasBaseModel) {
  EXPECT_EQ(TeraEval::get_bias_base_model(), TeraEval::MAXIMUM);
  // BIAS and SWAP_BIAS are refused in whatever case they are written, since a bias over itself
  // would not end. A refusal keeps the base model in force.
  const char* const refused[] = {"bias", "BIAS", "swap_bias", "Swap_Bias", "nonsense", ""};
  for (const char* name : refused) {
    EXPECT_EQ(TeraEval::set_bias_base_model(name), -1) << name;
    EXPECT_EQ(TeraEval::get_bias_base_model(), TeraEval::MAXIMUM) << name;
  }
  // The score is 255 * (base + bias) / (255 + bias). With base 85 and bias 80 that is 255 * 165 /
  // 335 = 125, and with base 127 it is 255 * 207 / 335 = 157.
  EXPECT_EQ(eval(TeraEval::BIAS, 2, 1, 3), 125);  // MAXIMUM 85 with bias 80
  EXPECT_EQ(TeraEval::set_bias_base_model("query"), 0);
  EXPECT_EQ(TeraEval::get_bias_base_model(), TeraEval::QUERY);
  EXPECT_EQ(eval(TeraEval::BIAS, 2, 1, 3), 157);       // QUERY 127 with bias 80
  EXPECT_EQ(eval(TeraEval::SWAP_BIAS, 3, 1, 2), 157);  // QUERY (2, 1, 3), bias of length 3
  // 768 / 256 = 3 selects the bias of length 3, so the fine form meets the token value above.
  EXPECT_EQ(fine(TeraEval::BIAS, 0, 510, 255, 768), 157);
  // Null goes back to the default here, whereas set_var_model refuses null.
  EXPECT_EQ(TeraEval::set_bias_base_model(nullptr), 0);
  EXPECT_EQ(TeraEval::get_bias_base_model(), TeraEval::MAXIMUM);

  // The fine BIAS scores through the base model's fine twin.
  EXPECT_EQ(TeraEval::set_bias_base_model("short"), 0);
  EXPECT_EQ(fine(TeraEval::BIAS, 0, 510, 255, 2040), 120);  // fine SHORT 127 - LR(7), bias 0
}

TEST_F(TeraEvalSettings, VarModelAndCycles) {
  EXPECT_STREQ(TeraEval::get_var_model(), "UNION");
  EXPECT_EQ(TeraEval::set_var_model(nullptr), -1);
  EXPECT_EQ(TeraEval::set_var_model("var"), -1);
  EXPECT_EQ(TeraEval::set_var_model("unknown"), -1);
  EXPECT_STREQ(TeraEval::get_var_model(), "UNION");
  // The alias is resolved on setting, so the getter answers with the main name MEAN.
  EXPECT_EQ(TeraEval::set_var_model("dice"), 0);
  EXPECT_STREQ(TeraEval::get_var_model(), "MEAN");
  // VAR replaces the lengths 10, 5 and 3 by their redundant lengths 2064, 1189 and 742 and hands
  // those to the inner model, here MEAN.
  EXPECT_EQ(eval(TeraEval::VAR, 10, 5, 3), 2 * 255 * 1189 / (2064 + 742));

  // VAR and BIAS may not call each other in a circle.
  EXPECT_EQ(TeraEval::set_var_model("bias"), 0);
  EXPECT_EQ(TeraEval::set_bias_base_model("var"), -1);
  EXPECT_EQ(TeraEval::get_bias_base_model(), TeraEval::MAXIMUM);
  EXPECT_EQ(TeraEval::set_var_model("union"), 0);
  EXPECT_EQ(TeraEval::set_bias_base_model("var"), 0);
  EXPECT_EQ(TeraEval::set_var_model("bias"), -1);
  EXPECT_EQ(TeraEval::set_var_model("swap_bias"), -1);
  EXPECT_STREQ(TeraEval::get_var_model(), "UNION");
  // BIAS over VAR over UNION: (5, 5, 5) is a perfect match.
  EXPECT_EQ(eval(TeraEval::BIAS, 5, 5, 5), 255);
}

// Evaluating threads see the base model and its functions change as one unit.
TEST_F(TeraEvalSettings, SettingsChangeWhileScoring) {
  std::atomic<bool> stop{false};
  std::thread writer([&] {
    for (int i = 0; i < 2000; ++i) {
      EXPECT_SETUP(TeraEval::set_bias_base_model(i % 2 ? "query" : "maximum"));
      EXPECT_SETUP(TeraEval::set_var_model(i % 2 ? "mean" : "union"));
    }
    stop = true;
  });
  // The pointers are fetched once, before the loop, and must still follow the settings: a change
  // takes effect in the functions, not in the lookup.
  Func bias = TeraEval::get_model_func(TeraEval::BIAS, 0);
  Func fine_bias = TeraEval::fine_model_func(bias);
  Func var = TeraEval::get_model_func(TeraEval::VAR, 0);
  // Written by this thread alone, so plain ints do. Counting and reporting once at the end avoids
  // a message for every round of a failing run.
  int wrong = 0, last_wrong = 0;
  while (!stop) {
    const int seen[] = {bias(2, 1, 3), fine_bias(510, 255, 768), var(10, 5, 3)};
    // One pair of values per function, for the two settings the writer alternates between. Fine
    // BIAS under MAXIMUM gives 124, not 125, because 768 is a little more than three tokens: 255 *
    // 255 / 768 = 84, and 255 * 164 / 335 = 124. A base model from one setting combined with a
    // function from the other could fall outside the pairs.
    const bool ok[] = {seen[0] == 125 || seen[0] == 157, seen[1] == 124 || seen[1] == 157,
                       seen[2] == 187 || seen[2] == 2 * 255 * 1189 / (2064 + 742)};
    for (int i = 0; i < 3; ++i)
      if (!ok[i]) ++wrong, last_wrong = seen[i];
  }
  // The thread must be joined before the test ends, as it uses stop by reference.
  writer.join();
  EXPECT_EQ(wrong, 0) << last_wrong;
}

TEST(TeraEvalHelpers, PhoneticBlend) {
  struct Case {
    int a, p, w, expected;
  };
  // The rows fit this rule: the larger of a and p, less a share of their difference, which counts
  // at most 30. The share is 100 - w percent when a is larger and w percent when p is. So (200,
  // 100, 50) gives 200 - 15 = 185 and (100, 200, 100) gives 200 - 30 = 170.
  const Case cases[] = {{200, 100, 50, 185}, {100, 200, 0, 200}, {100, 200, 100, 170},
                        {150, 150, 30, 150}, {255, 0, 100, 255}, {0, 255, 50, 240}};
  for (const auto& c : cases)
    EXPECT_EQ(TeraEval::phone_eval(c.a, c.p, c.w), c.expected) << c.a << " " << c.p << " " << c.w;
  // The blend's limit is the tuning value MAX_PHONETIC_DIFF; 0 means 30.
  AceTracer::set("MAX_PHONETIC_DIFF", 10);
  EXPECT_EQ(TeraEval::phone_eval(200, 100, 50), 195);
  AceTracer::set("MAX_PHONETIC_DIFF", 0);
  EXPECT_EQ(TeraEval::phone_eval(200, 100, 50), 185);
}

// Scorers run beside a thread that changes the blend's limit: each blend uses one of the values
// set, and no scorer writes the setting back, so once the setter is done the last value set is
// the one in force.
TEST(TeraEvalHelpers, PhoneticBlendBesideTheSetter) {
  std::atomic<bool> bad{false};
  std::vector<std::thread> scorers;
  for (int t = 0; t < 4; ++t)
    scorers.emplace_back([&] {
      for (int i = 0; i < 20000; ++i) {
        int q = TeraEval::phone_eval(200, 100, 50);
        // Threads just raise an atomic flag; the verdict is given on the main thread after the
        // join.
        if (q != 185 && q != 195) bad = true;
      }
    });
  // Alternates between 0, which stands for 30, and 10, the two limits behind 185 and 195.
  for (int round = 0; round < 2000; ++round)
    AceTracer::set("MAX_PHONETIC_DIFF", round % 2 ? 0 : 10);
  AceTracer::set("MAX_PHONETIC_DIFF", 10);
  for (auto& s : scorers) s.join();
  EXPECT_FALSE(bad);
  EXPECT_EQ(TeraEval::phone_eval(200, 100, 50), 195);
  AceTracer::set("MAX_PHONETIC_DIFF", -5);  // below 1 means the default, and stays as set
  EXPECT_EQ(TeraEval::phone_eval(200, 100, 50), 185);
  AceTracer::set("MAX_PHONETIC_DIFF", 0);
}

TEST(TeraEvalHelpers, PlanningHelpers) {
  Func query = TeraEval::get_model_func(TeraEval::QUERY, 0);
  Func maximum = TeraEval::get_model_func(TeraEval::MAXIMUM, 0);
  // Finds the longest query for which a match of 4 still reaches 200: 255 * 4 / 5 = 204 passes,
  // 255 * 4 / 6 = 170 does not. With quality 0 the limit of 10 decides. The answer does not drop
  // below the match length, even when the limit of 3 is smaller.
  EXPECT_EQ(TeraEval::get_max_query(query, 4, 200, 10), 5);
  EXPECT_EQ(TeraEval::get_max_query(query, 4, 0, 10), 10);
  EXPECT_EQ(TeraEval::get_max_query(query, 12, 255, 3), 12);

  // Judges the best case, in which the shorter side matches in full: 255 * 4 / 8 = 127, so 127 can
  // be reached and 128 cannot.
  EXPECT_FALSE(TeraEval::can_satisfy(maximum, 4, 8, 128));
  EXPECT_TRUE(TeraEval::can_satisfy(maximum, 4, 8, 127));
  EXPECT_TRUE(TeraEval::can_satisfy(maximum, 8, 4, 127));

  // Two hits of six give 85 and three give 127, so 100 takes three. If the query is the longer
  // side, the difference is taken off, 3 - 2 = 1, and the result stays at 1 or more even for
  // quality 0 or an empty query.
  EXPECT_EQ(TeraEval::get_min_hits(maximum, 4, 6, 100), 3);
  EXPECT_EQ(TeraEval::get_min_hits(maximum, 6, 4, 100), 1);  // lowered by q - e
  EXPECT_EQ(TeraEval::get_min_hits(maximum, 5, 5, 0), 1);
  EXPECT_EQ(TeraEval::get_min_hits(maximum, 5, 5, 255), 5);
  EXPECT_EQ(TeraEval::get_min_hits(maximum, 0, 5, 10), 1);

  int from = 1, to = 10;
  // Narrows from and to in place. For length 4 and quality 200 an entry of 3 gives 191, 4 gives
  // 255, 5 gives 204 and 6 gives 170, which leaves 4 to 5.
  TeraEval::limit_lengths(maximum, 4, 200, from, to);
  EXPECT_EQ(from, 4);
  EXPECT_EQ(to, 5);
  from = 1, to = 10;
  // An impossible quality shows as an empty range, to below from, so a loop over it does not run.
  TeraEval::limit_lengths(maximum, 4, 256, from, to);  // nothing reaches 256
  EXPECT_EQ(to, 0);
  EXPECT_EQ(from, 1);

  // Ranges are given as start and end, the end not included. 0 to 10 and 5 to 20 share 5, the
  // longer one has 15, and 255 * 5 / 15 = 85. Ranges that merely touch, are empty or run backwards
  // score 0.
  EXPECT_EQ(TeraEval::overlap(maximum, 0, 10, 5, 20), 85);
  EXPECT_EQ(TeraEval::overlap(maximum, 0, 5, 5, 10), 0);
  EXPECT_EQ(TeraEval::overlap(maximum, 5, 5, 0, 10), 0);
  EXPECT_EQ(TeraEval::overlap(maximum, 0, 10, 10, 5), 0);
  EXPECT_EQ(TeraEval::overlap(maximum, 2, 4, 0, 10), 51);
}

}  // namespace

namespace {

// BIAS scores through the base model (normal and fine) it was given; with bias 0 it is that
// model's value wherever that value is positive.
TEST_F(TeraEvalSettings, BiasFollowsEveryBaseModel) {
  struct Lengths {
    int q, m, e;
  };
  // Both q and e are 7 or more in each row, and such lengths have no bias by default. That holds
  // for BIAS, which reads the entry length, as well as for SWAP_BIAS, which reads the query
  // length.
  const Lengths token[] = {{7, 5, 9}, {9, 6, 7}, {12, 12, 12}};
  // The token rows times 255. Divided by 256 they still give lengths of 6 or more, which have bias
  // 0 too.
  const Lengths fine_lengths[] = {{1785, 1275, 2295}, {2295, 1530, 1785}, {3060, 3060, 3060}};
  for (int model = 0; model < TeraEval::kNumModels; ++model) {
    // These two are refused as a base, so the ASSERT below would stop the test.
    if (model == TeraEval::BIAS || model == TeraEval::SWAP_BIAS) continue;
    ASSERT_EQ(TeraEval::set_bias_base_model(TeraEval::get_model_name(model)), 0) << model;
    Func f = TeraEval::get_model_func(model, 0);
    Func twin = TeraEval::fine_model_func(f);
    Func fine_bias = TeraEval::fine_model_func(TeraEval::get_model_func(TeraEval::BIAS, 0));
    Func fine_swap = TeraEval::fine_model_func(TeraEval::get_model_func(TeraEval::SWAP_BIAS, 0));
    for (const auto& l : token) {
      EXPECT_EQ(eval(TeraEval::BIAS, l.q, l.m, l.e), std::max(0, f(l.q, l.m, l.e)))
          << TeraEval::get_model_name(model);
      // The base is called with query and entry exchanged, and the same goes for its fine twin
      // below.
      EXPECT_EQ(eval(TeraEval::SWAP_BIAS, l.q, l.m, l.e), std::max(0, f(l.e, l.m, l.q)))
          << TeraEval::get_model_name(model);
    }
    for (const auto& l : fine_lengths) {
      EXPECT_EQ(fine_bias(l.q, l.m, l.e), std::max(0, twin(l.q, l.m, l.e)))
          << TeraEval::get_model_name(model);
      EXPECT_EQ(fine_swap(l.q, l.m, l.e), std::max(0, twin(l.e, l.m, l.q)))
          << TeraEval::get_model_name(model);
    }
  }
}

}  // namespace

// Every model function, plain, negated and fine, takes any int a caller hands it: lengths at the
// limits of an int give a value held within an int (UBSan sees any overflow), and the raw models
// keep their order where the exact value would pass 2^31.
TEST(TeraEvalLimits, ModelFunctionsTakeAnyInt) {
  constexpr int kMax = 2147483647, kMin = -kMax - 1;
  // Zero and the negative values try the divisors, the extremes try sums and products. The results
  // are dropped: passing means that no call crashes or overflows.
  const int values[] = {0, 1, -1, 255, 65536, kMax, kMax - 1, kMin, kMin + 1};
  for (int model = 0; model < TeraEval::kNumModels; ++model)
    for (int negated : {0, 1}) {
      TeraEval::ModelFunc plain = TeraEval::get_model_func(model, negated);
      ASSERT_NE(plain, nullptr) << model;
      for (TeraEval::ModelFunc f :
           {plain, TeraEval::fine_model_func(plain), TeraEval::swap_model_func(plain)})
        for (int q : values)
          for (int m : values)
            for (int e : values) (void)f(q, m, e);
    }
  TeraEval::ModelFunc raw = TeraEval::get_model_func(TeraEval::get_model_enum("QUERY_RAW"), 0);
  ASSERT_NE(raw, nullptr);
  // The exact value 255 + kMax does not fit into an int and is held at kMax; in the next line the
  // distance runs the other way and the value is held at kMin.
  EXPECT_EQ(raw(0, kMax, 0), kMax);
  EXPECT_EQ(raw(kMax, kMin, 0), kMin);
  EXPECT_EQ(raw(10, 8, 0), 253);
  EXPECT_EQ(TeraEval::overlap(raw, kMin, kMax, kMin, kMax), 0);
  // Start and limit are both the largest int, so a search that steps one further would overflow.
  EXPECT_EQ(TeraEval::get_max_query(raw, kMax, 0, kMax), kMax);
}

// What the faces answer for a model and three lengths: 0..255 for lengths that fit together,
// the model's own value where it lies in that range; -1 for lengths no match can have.
TEST_F(TeraEvalSettings, BoundedQualityFitsTheLengthsOrRefuses) {
  constexpr int kMax = 2147483647;
  struct Case {
    const char* model;
    int q, m, e;
    int expected;
  };
  // A match longer than a side gives -1, while a negative match is accepted and scored: QUERY_RAW
  // (1, -7, 9) has distance 8 and gives 247. Values below 0 are raised to 0, as for RAW with 255 -
  // 1000. So -1 means that the lengths do not fit and cannot be mistaken for a quality.
  const Case cases[] = {
      {"QUERY", 5, 6, 6, -1},  // a match longer than the query (the model would say 306)
      {"ENTRY", 6, 6, 5, -1},  // ... or than the entry
      {"QUERY", -1, -1, 5, -1},         {"ENTRY", 5, 5, -5, -1},  // no length below 0
      {"QUERY", 5, -1, 5, 0},        // more edits than the query has: a match below 0
      {"QUERY_RAW", 1, -7, 9, 247},  // 255 less the distance 8
      {"MAXIMUM", 0, 0, 0, 0},          {"MAXIMUM", 5, 5, 5, 255},
      {"QUERY_RAW", 300, 0, 300, 0},  // 255 - 300 below 0
      {"RAW", 1000, 0, 10, 0},          {"RAW", 10, 8, 10, 253},
      {"UNION", kMax, kMax, kMax, 255}, {"QUERY", kMax, 1, kMax, 0},
      {"PRODUCT", 7, 7, 9, 198},
  };
  for (const Case& c : cases) {
    TeraEval::ModelFunc f = TeraEval::get_model_func(TeraEval::get_model_enum(c.model), 0);
    // A misspelt model name in the table ends here: it gives the number -1, and that gives a null
    // function.
    ASSERT_NE(f, nullptr) << c.model;
    EXPECT_EQ(TeraEval::bounded_quality(f, c.q, c.m, c.e), c.expected)
        << c.model << " " << c.q << " " << c.m << " " << c.e;
  }
  EXPECT_EQ(TeraEval::bounded_quality(nullptr, 5, 5, 5), -1);
  // Every model, plain and negated, over lengths up to 300: inside the range, and the model's
  // value wherever that lies in it.
  for (int model = 0; model < TeraEval::kNumModels; ++model)
    for (int negated : {0, 1}) {
      TeraEval::ModelFunc f = TeraEval::get_model_func(model, negated);
      // Uneven steps keep the run short while still mixing the lengths. m starts below 0 and ends
      // above 300, so refused and negative matches both occur.
      for (int q = 0; q <= 300; q += 13)
        for (int e = 0; e <= 300; e += 11)
          for (int m = -20; m <= 310; m += 7) {
            const int got = TeraEval::bounded_quality(f, q, m, e);
            if (m > q || m > e) {
              ASSERT_EQ(got, -1) << model << " " << q << " " << m << " " << e;
              continue;
            }
            const int raw = f(q, m, e);
            // The clamp matters at both ends: RAW falls below 0, and the negated ERROR can exceed
            // 255, for instance 765 at (2, 0, 6).
            ASSERT_EQ(got, std::clamp(raw, 0, 255)) << model << " " << q << " " << m << " " << e;
          }
    }
}

TEST_F(TeraEvalSettings, LengthBiasRangesAtTheLimits) {
  CaptureDefault capture;
  constexpr int kMax = 2147483647, kMin = -kMax - 1;
  // Kept to show that a range starting beyond the table does not spill into the last entry.
  const int before = TeraEval::get_length_bias(255);
  EXPECT_EQ(TeraEval::set_length_bias(kMax, -1, 50), 50);  // beyond every length: nothing set
  EXPECT_EQ(TeraEval::set_length_bias(kMax, kMin, 50), 50);
  EXPECT_EQ(TeraEval::get_length_bias(255), before);
  // The start is raised to 0, and the negative end means a single length, so the smallest int
  // twice still sets length 0.
  EXPECT_EQ(TeraEval::set_length_bias(kMin, kMin, 50), 50);  // length 0 only
  EXPECT_EQ(TeraEval::get_length_bias(0), 50);
  EXPECT_EQ(TeraEval::get_length_bias(kMax), before);
  EXPECT_EQ(TeraEval::get_length_bias(kMin), -1);
  EXPECT_EQ(TeraEval::set_length_bias(0, 1, 0), 0);
}

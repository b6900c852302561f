/*
 * Checks the lookups by name, the reason letters and the bit tables that TeraEval offers. Names go
 * to numbers and back, a mode name also yields the model it defaults to, and an unknown mode is
 * reported through the default reporter, which the tests capture. The tests do no setup of their
 * own: the bit tables are expected to be filled before they are first read.
 */
#include "kernel/tera/tera_eval.h"

#include <gtest/gtest.h>

#include <string>

#include "support/capture_reporter.h"

namespace {

const char* const kNoSuchMode = "No such mode: '%s' taking default levenshtein\n";

// Builds the expected warning from the shared format; snprintf cuts it at 299 characters, far more
// than the names used here need.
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
  // Case does not matter and some modes have several names: "abbrev" is PREFIX, "lcs" is SEQ,
  // "infix" is FACTOR.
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
    // Starts at a value that no case expects, so a call that leaves the model unwritten is caught.
    TeraEval::Model model = TeraEval::NO_MODEL;
    EXPECT_EQ(TeraEval::get_mode(c.name, &model), c.mode) << c.name;
    EXPECT_EQ(model, c.model) << c.name;
    EXPECT_EQ(TeraEval::get_default_model(c.mode), c.model) << c.name;
  }
  EXPECT_TRUE(capture.lines.empty()) << capture.all();
}

TEST(TeraEvalNames, UnknownModeWarnsAndFallsBack) {
  // Matching takes the whole name: blanks are not trimmed, "pre" is not completed to "prefix", and
  // "BLOCK_EDIT" is not "blockedit".
  const char* const unknown[] = {" prefix", "prefix ", "", "pre", "prefixx", "lev", "BLOCK_EDIT"};
  for (const char* name : unknown) {
    CaptureDefault capture;
    TeraEval::Model model = TeraEval::NO_MODEL;
    EXPECT_EQ(TeraEval::get_mode(name, &model), TeraEval::LEVENSHTEIN) << name;
    EXPECT_EQ(model, TeraEval::MAXIMUM) << name;
    ASSERT_EQ(capture.lines.size(), 1u) << name;
    EXPECT_EQ(capture.lines[0].text, no_such_mode(name));
    EXPECT_EQ(capture.lines[0].event, AceReporter::kWarningEvent);
  }
  // A null name takes the same default as an unknown one but without a warning, and a null model
  // pointer is accepted.
  CaptureDefault capture;
  TeraEval::Model model = TeraEval::NO_MODEL;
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
  // The plain numbers pin the enum's values. A null name means maximum, 10, while the empty name
  // is unknown, -1.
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
  for (const auto& c : cases)
    EXPECT_EQ(TeraEval::get_model_enum(c.name), c.model) << (c.name ? c.name : "(null)");
}

TEST(TeraEvalNames, NamesRoundTripAndRanges) {
  // The loop would still pass if modes were renumbered together with their names, which is why
  // fixed pairs follow it.
  for (int mode = 0; mode < TeraEval::kNumModes; ++mode) {
    ASSERT_NE(TeraEval::get_mode_name(mode), nullptr);
    EXPECT_EQ(TeraEval::get_mode(TeraEval::get_mode_name(mode)), mode);
    EXPECT_NE(TeraEval::get_mode_description(mode), nullptr);
  }
  for (int model = 0; model < TeraEval::kNumModels; ++model) {
    ASSERT_NE(TeraEval::get_model_name(model), nullptr);
    EXPECT_EQ(TeraEval::get_model_enum(TeraEval::get_model_name(model)), model);
  }
  EXPECT_STREQ(TeraEval::get_mode_name(1), "LEVENSHTEIN");
  EXPECT_STREQ(TeraEval::get_mode_name(19), "BLOCK");
  EXPECT_STREQ(TeraEval::get_mode_name(21), "SCAN");
  EXPECT_STREQ(TeraEval::get_model_name(9), "UNION");
  EXPECT_STREQ(TeraEval::get_model_name(19), "SWAP_BIAS");
  EXPECT_STREQ(TeraEval::get_mode_description(20),
               "like BLOCKEDIT, but cost free jumps only at word boundaries");
  // The valid numbers end at 21 for modes and 20 for models, so -1 and the next number up give
  // null.
  EXPECT_EQ(TeraEval::get_mode_name(-1), nullptr);
  EXPECT_EQ(TeraEval::get_mode_name(22), nullptr);
  EXPECT_EQ(TeraEval::get_model_name(-1), nullptr);
  EXPECT_EQ(TeraEval::get_model_name(21), nullptr);
  // A name longer than any known one is unknown, however it starts.
  std::string long_name = "union" + std::string(400, 'x');
  EXPECT_EQ(TeraEval::get_model_enum(long_name.c_str()), -1);
}

TEST(TeraEvalNames, ReasonCodes) {
  const char expected[] = {'p', 'P', 's', 'S', 'v', 't', 'w', 'a', '\0'};
  // Reason 8 is a listed entry whose code is the zero character, the same answer as for numbers
  // out of range.
  for (int reason = 0; reason <= 8; ++reason)
    EXPECT_EQ(TeraEval::get_reason_code(reason), expected[reason]) << reason;
  EXPECT_EQ(TeraEval::get_reason_code(9), '\0');
  EXPECT_EQ(TeraEval::get_reason_code(-1), '\0');
}

TEST(TeraEvalTables, BitTables) {
  // Zero has no set bit, so its first position is the marker 255; the loop below starts at 1
  // because __builtin_ctz(0) is undefined.
  EXPECT_EQ(TeraEval::sFirst[0], 255);
  EXPECT_EQ(TeraEval::sFirst[1], 0);
  EXPECT_EQ(TeraEval::sFirst[12], 2);
  EXPECT_EQ(TeraEval::sFirst[4096], 12);
  EXPECT_EQ(TeraEval::sCount[8191], 13);
  EXPECT_EQ(TeraEval::sFlip[1], 128);
  EXPECT_EQ(TeraEval::sFlip[0x0F], 0xF0);
  for (int x = 1; x < 8192; ++x) {
    ASSERT_EQ(TeraEval::sCount[x], __builtin_popcount(x)) << x;
    ASSERT_EQ(TeraEval::sFirst[x], __builtin_ctz(x)) << x;
  }
  for (int x = 0; x < 256; ++x) {
    // Flipping twice gives the start value back, but a table that changed nothing would do so too;
    // the next check, bit 0 moving to bit 7, rules that out.
    ASSERT_EQ(TeraEval::sFlip[TeraEval::sFlip[x]], x) << x;
    ASSERT_EQ(TeraEval::sFlip[x] >> 7, x & 1) << x;
  }
  EXPECT_EQ(TeraEval::sInitialized.load(), 1);
  // Calling init again after the tables are ready still returns 1.
  EXPECT_EQ(TeraEval::init(), 1);
}

}  // namespace

/*
 * Pins down, character by character, the text with which TeraEval explains a final score. Each
 * test hands a model, a quality and three lengths to print_fine_eval_model and collects the
 * reported lines through a capturing reporter. Most models answer with one line; others list their
 * intermediate values first, and VAR goes on to explain the model it wraps. The lengths are fine
 * ones, where a whole token counts 255, so 510 stands for two tokens. BIAS and VAR depend on
 * settings that outlast a test, which is why the fixture resets them.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kernel/tera/score/tera_eval.h"
#include "testing/capture_reporter.h"

namespace {

// Returns the reported lines in order and checks on the way that each came as an info event. The
// quality is an input that gets printed as given, not a result: the EM_QUERY row below passes 170
// and reads 170 back, while its formula with 510, 255 and 765 comes to 120. A test of the score
// itself therefore has to call the model function.
std::vector<std::string> explain(TeraEval::Model model, int quality, int q, int m, int e) {
  CaptureReporter reporter;
  TeraEval::print_fine_eval_model(model, &reporter, quality, q, m, e);
  std::vector<std::string> lines;
  for (const auto& line : reporter.lines) {
    EXPECT_EQ(line.event, AceReporter::kInfoEvent) << line.text;
    lines.push_back(line.text);
  }
  return lines;
}

// Resets on both sides: SetUp shields a test from settings left by others, TearDown keeps the base
// model or inner model set here from reaching later tests. Without it the VAR row, which expects
// the UNION text, would depend on the order of the tests.
class TeraEvalExplain : public ::testing::Test {
 protected:
  void SetUp() override { TeraEval::reset_settings(); }
  void TearDown() override { TeraEval::reset_settings(); }
};

TEST_F(TeraEvalExplain, OneLineModels) {
  struct Case {
    TeraEval::Model model;
    int quality, q, m, e;
    const char* line;
  };
  // The strings are compared whole, with their double blanks, the uneven spacing before brackets
  // and the closing newline, so a change of wording in the printer has to be repeated here.
  // Numbers in brackets are the arguments or values derived from them. For GEO the root of 510 *
  // 765 is 624.62, and 255 * 255 / 624.62 gives 104; for UNION the divisor is 510 + 765 - 255 =
  // 1020, which gives 63.
  const Case cases[] = {
      {TeraEval::MAXIMUM, 127, 510, 255, 510,
       "MAXIMUM model to calculate final score: quality (127) = (255 * match length (255))  / "
       "MAXIMUM(query length(510), entry length(510)) (MAX = 510)\n"},
      {TeraEval::QUERY, 127, 510, 255, 765,
       "QUERY model to calculate final score: quality (127) = (255 * match length (255))  / query "
       "length (510)\n"},
      {TeraEval::QUERY_RAW, 254, 510, 255, 765,
       "QUERY_RAW model to calculate final score: quality (254) = 255 - (query length (510) - "
       "match length (255)) / 255\n"},
      {TeraEval::EM_QUERY, 170, 510, 255, 765,
       "EM_QUERY model to calculate final score: quality (170) = (255 * 8 * match length (255))  / "
       "(7 * query length(510) + entry length (765))\n"},
      {TeraEval::MEAN, 102, 510, 255, 765,
       "MEAN model to calculate final score: quality (102) = (255 * 2 * match length (255))  / "
       "(query length (510) + entry length (765))\n"},
      {TeraEval::EM_ENTRY, 90, 510, 255, 765,
       "EM_ENTRY model to calculate final score: quality (90) = (255 * 8 * match length (255))  / "
       "(query length (510) + 7 * entry length(765))\n"},
      {TeraEval::ENTRY, 85, 510, 255, 765,
       "ENTRY model to calculate final score: quality (85) = (255 * match length(255))  / entry "
       "length (765)\n"},
      {TeraEval::ENTRY_RAW, 253, 510, 255, 765,
       "ENTRY_RAW model to calculate final score: quality (253) = 255 - (entry length (765) - "
       "match length (255)) / 255\n"},
      {TeraEval::UNION, 63, 510, 255, 765,
       "UNION model to calculate final score: quality (63) = (255 * match length(255))  / (query "
       "length (510) + entry length (765) - match length (255))\n"},
      {TeraEval::MINIMUM, 127, 510, 255, 765,
       "MINIMUM model to calculate final score: quality (127) = (255 * match length (255))  / "
       "MINIMUM(query length (510), entry length (765)) (MIN = 510)\n"},
      {TeraEval::PRODUCT, 42, 510, 255, 765,
       "PRODUCT model to calculate final score: quality (42) = (255 * match length (255) * match "
       "length (255))  / (query length (510) * entry length (765))\n"},
      {TeraEval::GEO, 104, 510, 255, 765,
       "GEO model to calculate final score: quality (104) = (255 * match length(255))  / square "
       "root(query length (510) * entry length(765)) (square root = 624.62)\n"},
      {TeraEval::RAW, 253, 510, 255, 765,
       "RAW model to calculate final score: quality (253) = 255 - (MAXIMUM(query length (510), "
       "entry length (765)) (MAX = 765) - match length (255)) / 255\n"},
  };
  for (const auto& c : cases) {
    auto lines = explain(c.model, c.quality, c.q, c.m, c.e);
    // Stops here on a wrong count, since lines[0] is read next.
    ASSERT_EQ(lines.size(), 1u) << TeraEval::get_model_name(c.model);
    EXPECT_EQ(lines[0], c.line);
  }
}

TEST_F(TeraEvalExplain, SeveralLineModels) {
  struct Case {
    TeraEval::Model model;
    int quality, q, m, e;
    std::vector<std::string> lines;
  };
  // The rows choose the branches of each model. SHORT turns (1020 - 255) / 255 = 3 into a
  // reduction of 3 and gets 127 - 3 = 124. ERROR has three forms: query shorter than entry,
  // effective length above 0, and effective length 0. PARTIAL divides by the shorter side, takes
  // the longer side's reduction off 255 and adds the shorter side's back; its second row would
  // pass 255 that way, so a fifth line reports the drop to 254. BIAS divides a length by 256, not
  // 255, to get the reduced length.
  const Case cases[] = {
      {TeraEval::SHORT,
       124,
       510,
       255,
       1020,
       {"SHORT model to calculate final score: quality (124) = (255 * match length (255))  / query "
        "length (510) - length reduction ((entry length (1020) - match_length (255)) / 255)\n",
        "Length reduction (x = 3) = 3 => x for x <= 8 decreasing cost for x > 8 to a maximum of "
        "48.\n"}},
      {TeraEval::LONG,
       124,
       4080,
       255,
       510,
       {"LONG model to calculate final score: quality (124) = (255 * match length(255))  / entry "
        "length(510) - length reduction (11) ((query length (4080) - match_length(255)) / 255)\n",
        "Length reduction (x = 15) = 11 => x for x <= 8 decreasing cost for x > 8 to a maximum of "
        "48.\n"}},
      {TeraEval::ERROR,
       127,
       255,
       127,
       510,
       {"ERROR model to calculate final score:\n",
        "query length (255) < entry length (510) : quality (127) = (255 * match length (127))  / "
        "query length (255)\n"}},
      {TeraEval::ERROR,
       170,
       765,
       255,
       255,
       {"ERROR model to calculate final score:\n",
        "effective length (765) = query length (765) - entry length (255) + match length (255)\n",
        "quality (170) = 255 * effective length (765) / query length (765)\n"}},
      {TeraEval::ERROR,
       0,
       510,
       0,
       510,
       {"ERROR model to calculate final score:\n",
        "effective length (0) = query length (510) - entry length (510) + match length (0)\n",
        "effective length (0) <= 0 : quality = 0\n"}},
      {TeraEval::REDUNDANT,
       255,
       256,
       256,
       256,
       {"Redundant match length (4070) = redundant (match length (256))\n",
        "Maximum redundant length (4070) = redundant(MAXIMUM(query length (256), entry length "
        "(256) (MAX = 256))) \n",
        "REDUNDANT model to calculate final score: quality (255) = (255 * redundant match length "
        "(4070)) / (maximum redundant length  (4070)))\n"}},
      {TeraEval::PARTIAL,
       255,
       765,
       765,
       765,
       {"PARTIAL model to calculate final score. Strong reduction 4 points for x <= 8 and up to a "
        "maximum of 128.\n",
        "Entry reduction (12): strong reduction (entry length (765) / 255)\n",
        "Query reduction (12): strong reduction (query length (765) / 255)\n",
        "Quality (255) = (255 - query reduction (12)) * match length (765) / entry length (765) + "
        "entry reduction(12)\n"}},
      {TeraEval::PARTIAL,
       254,
       510,
       765,
       1275,
       {"PARTIAL model to calculate final score. Strong reduction 4 points for x <= 8 and up to a "
        "maximum of 128.\n",
        "Entry reduction (20): strong reduction (entry length (1275) / 255)\n",
        "Query reduction (8): strong reduction (query length (510) / 255)\n",
        "Quality (254) = (255 - entry reduction (20)) * match length (765) / query length (510) + "
        "query reduction(8)\n",
        "Reduced final quality to 254 to indicate it is not a perfect hit\n"}},
      {TeraEval::BIAS,
       71,
       256,
       0,
       256,
       {"BIAS model to calculate final score\n", "reduced length (1) = entry length (256) / 256\n",
        "original length (0) = 255 * match_weight (0) / (MAXIMUM(query length (256), entry length "
        "(256)) (MAX = 256) )\n",
        "Bias length (100) for reduced entry length (1)\n"}},
      {TeraEval::SWAP_BIAS,
       71,
       512,
       256,
       2048,
       {"SWAP BIAS model to calculate final score\n",
        "reduced length (2) = query length (512) / 256\n",
        "original length (31) = 255 * match_weight (256) / (MAXIMUM(query length (512), entry "
        "length (2048)) (MAX = 2048) )\n",
        "Bias length (100) for reduced query length (2)\n"}},
      {TeraEval::VAR,
       255,
       256,
       256,
       256,
       {"VAR model to calculate final score\n",
        "Redundant query length (4070) = redundant (query length (256))\n",
        "Redundant match length (4070) = redundant (match length (256))\n",
        "Redundant entry length (4070) = redundant (entry length (256))\n",
        "Final score calculated by the internal model of the redundant lengths:\n",
        "UNION model to calculate final score: quality (255) = (255 * match length(4070))  / "
        "(query length (4070) + entry length (4070) - match length (4070))\n"}},
  };
  for (const auto& c : cases) {
    auto lines = explain(c.model, c.quality, c.q, c.m, c.e);
    // Comparing the whole vectors covers the number and the order of the lines too.
    EXPECT_EQ(lines, c.lines) << TeraEval::get_model_name(c.model);
  }
}

TEST_F(TeraEvalExplain, BiasLineShowsMaximumWhateverTheBase) {
  // With QUERY as base the score would start from 255 * 255 / 510 = 127, but the printed line
  // keeps the MAXIMUM form, 255 * 255 / 765 = 85. The quality of 0 passed in plays no part in this
  // line.
  ASSERT_EQ(TeraEval::set_bias_base_model("query"), 0);
  auto lines = explain(TeraEval::BIAS, 0, 510, 255, 765);
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[2],
            "original length (85) = 255 * match_weight (255) / (MAXIMUM(query length (510), entry "
            "length (765)) (MAX = 765) )\n");
}

TEST_F(TeraEvalExplain, VarExplainsItsInnerModel) {
  ASSERT_EQ(TeraEval::set_var_model("maximum"), 0);
  // 1 << 20 becomes 4096 and 1 << 19 becomes 2048 after the shift, and the redundant lengths are
  // looked up for those. The line still shows the unshifted length, 1048576. The six lines are the
  // heading, three redundant lengths, the announcement and the one line of the inner model.
  auto lines = explain(TeraEval::VAR, 200, 1 << 20, 1 << 19, 1 << 20);
  ASSERT_EQ(lines.size(), 6u);
  // Lengths of 65536 or more are shifted down by 8 bits first, as the computation does.
  const int rq = TeraEval::fine_redundant((1 << 20) >> 8);
  const int rm = TeraEval::fine_redundant((1 << 19) >> 8);
  EXPECT_EQ(lines[1], "Redundant query length (" + std::to_string(rq) +
                          ") = redundant (query length (1048576))\n");
  // rfind with position 0 can match at the very start alone, so this tests a prefix and leaves the
  // rest of the line open.
  EXPECT_EQ(lines[5].rfind("MAXIMUM model to calculate final score: quality (200) = (255 * match "
                           "length (" +
                               std::to_string(rm) + "))",
                           0),
            0u)
      << lines[5];
}

TEST_F(TeraEvalExplain, UnknownModels) {
  // 21 is the first number behind the last model, VAR with 20; the others lie below and far above
  // the range.
  for (int model : {21, -1, 1000}) {
    auto lines = explain(static_cast<TeraEval::Model>(model), 0, 255, 255, 255);
    ASSERT_EQ(lines.size(), 1u) << model;
    EXPECT_EQ(lines[0], "Unknown or user specified model used to calculate final score.\n");
  }
  // A null reporter is silence, not a crash.
  TeraEval::print_fine_eval_model(TeraEval::QUERY, nullptr, 255, 255, 255, 255);
}

}  // namespace

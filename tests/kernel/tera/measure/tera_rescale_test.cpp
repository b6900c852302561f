/*
 * Checks how a rescale shape turns a match quality of 0 to 255 into a score. A config with shape,
 * threshold, penalty and keep_perfect goes into create_rescale, and the tests read the resulting
 * table by quality. A custom shape needs its text parsed into the config before the rescale is
 * built. Warnings and errors are compared through a capturing reporter, and the last test maps
 * shape names to numbers and back.
 */
#include "kernel/tera/measure/tera_rescale.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "tests/testing/capture_reporter.h"

namespace {

// The caller owns the result, which is null when the shape cannot be built. quiet defaults to 1,
// so the warning about a falling table needs an explicit 0.
std::unique_ptr<TeraRescale> make(int shape, int threshold, int penalty, int keep_perfect = 0,
                                  int quiet = 1) {
  TeraRescaleConfig c;
  c.shape = shape;
  c.threshold = threshold;
  c.penalty = penalty;
  c.keep_perfect = keep_perfect;
  return std::unique_ptr<TeraRescale>(TeraRescale::create_rescale(c, quiet));
}

TEST(TeraRescale, ShapesGiveTheirTables) {
  using S = TeraRescaleConfig;
  constexpr int R = TeraRescale::kReject;
  struct Case {
    int shape, threshold, penalty, keep_perfect, quality, value;
  };
  // The penalty is subtracted after the shape's own value: RESCALE with threshold 155 maps 205 to
  // (205 - 155) * 255 / 100 = 127, and the 0 at 155 becomes 20 with penalty -20. Negative results
  // are raised to 0 except for NOT, where 255 - 300 stays -45. keep_perfect spares quality 255
  // from the penalty, yet NOT still rejects it.
  const Case cases[] = {
      {S::IDENTITY, 190, 10, 0, 5, 0},
      {S::IDENTITY, 190, 10, 0, 100, 90},
      {S::MANDATORY, 190, 10, 0, 189, 0},
      {S::MANDATORY, 190, 10, 0, 190, 180},
      {S::MANDATORY, 190, 10, 0, 255, 245},
      {S::MANDATORY, 190, 10, 1, 255, 255},
      {S::OPTIONAL, 190, 0, 0, 0, 190},
      {S::OPTIONAL, 190, 0, 0, 189, 190},
      {S::OPTIONAL, 190, 0, 0, 200, 200},
      {S::FILTER, 190, 0, 0, 189, R},
      {S::FILTER, 190, 0, 0, 190, 190},
      {S::NOT, 190, 0, 0, 189, 255},
      {S::NOT, 190, 0, 0, 190, R},
      {S::NOT, 190, 0, 1, 255, R},
      {S::NOT, 190, 300, 0, 0, -45},
      {S::RESCALE, 155, 0, 0, 154, 0},
      {S::RESCALE, 155, 0, 0, 155, 0},
      {S::RESCALE, 155, 0, 0, 205, 127},
      {S::RESCALE, 155, 0, 0, 255, 255},
      {S::RESCALE, 155, 20, 0, 155, 0},
      {S::RESCALE, 155, -20, 0, 155, 20},
      {S::RESCALE, 155, 20, 1, 255, 255},
      // A negative threshold counts as 0, except for NOT, where it rejects everything.
      {S::MANDATORY, -5, 0, 0, 0, 0},
      {S::OPTIONAL, -5, 0, 0, 0, 0},
      {S::RESCALE, -5, 0, 0, 51, 51},
      {S::NOT, -5, 0, 0, 0, R},
      // Thresholds beyond the table: every quality lies below them.
      {S::MANDATORY, 400, 0, 0, 255, 0},
      {S::OPTIONAL, 400, 0, 0, 255, 255},
      {S::RESCALE, 256, 0, 0, 255, 0},
      {S::RESCALE, 255, 0, 0, 255, 0},
      {S::NOT, 300, 0, 0, 255, 255},
      {S::FILTER, 1000, 0, 0, 255, R},
  };
  for (const auto& c : cases) {
    auto r = make(c.shape, c.threshold, c.penalty, c.keep_perfect);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->get_type(), c.shape);
    EXPECT_EQ(r->table[c.quality], c.value)
        << TeraRescaleConfig::shape_name(c.shape) << " t=" << c.threshold << " p=" << c.penalty
        << " q=" << c.quality;
  }
}

TEST(TeraRescale, WarnsAboutShapesItCannotBuildOrThatFall) {
  CaptureDefault capture;
  EXPECT_EQ(make(TeraRescaleConfig::NOT, 190, 0, 0, 0)->check_monotonicity(), 0);
  EXPECT_EQ(capture.all(),
            "Rescale 'NOT' is not monotonically increasing. This may lead to unexpected "
            "behaviour during recall\n");
  capture.clear();
  EXPECT_EQ(make(TeraRescaleConfig::NOT, 190, 0, 0, 1)->check_monotonicity(), 0);
  EXPECT_EQ(make(TeraRescaleConfig::MANDATORY, 190, 0, 0, 0)->check_monotonicity(), 1);
  EXPECT_EQ(capture.all(), "");
  // A failed creation reports its error even though quiet is 1. CUSTOM fails here because no
  // values were parsed first.
  EXPECT_FALSE(make(9, 190, 0));
  EXPECT_FALSE(make(-1, 190, 0));
  EXPECT_FALSE(make(TeraRescaleConfig::CUSTOM, 190, 0));
  EXPECT_EQ(capture.all(),
            "Cannot instantiate rescale: Shape 'UNKNOWN' is unknown\n"
            "Cannot instantiate rescale: Shape 'UNKNOWN' is unknown\n"
            "Cannot instantiate custom rescale without rescale values\n");
}

std::string values(int n, const char* each) {
  std::string s;
  for (int i = 0; i < n; ++i) s += (i ? ";" : "") + std::string(each);
  return s;
}

TEST(TeraRescale, CustomValuesFromText) {
  TeraRescaleConfig c;
  c.shape = TeraRescaleConfig::CUSTOM;
  EXPECT_EQ(c.parse_custom_shape(values(255, "7").c_str()), -1);
  EXPECT_EQ(c.custom, nullptr);
  // Fields are read leniently: one without a number gives -1, 300 is capped at 255, and the x
  // after 12 and the blanks around 40 do no harm. The loop brings the text to 300 fields, more
  // than the 256 needed, and index 255 still holds 255.
  std::string text = "abc;300;12x; 40 ";
  for (int i = 4; i < 300; ++i) text += ";" + std::to_string(i % 256);
  ASSERT_EQ(c.parse_custom_shape(text.c_str()), 0);
  EXPECT_EQ(c.custom[0], -1);
  EXPECT_EQ(c.custom[1], 255);
  EXPECT_EQ(c.custom[2], 12);
  EXPECT_EQ(c.custom[3], 40);
  EXPECT_EQ(c.custom[255], 255);
  c.penalty = 5;
  auto r = std::unique_ptr<TeraRescale>(TeraRescale::create_rescale(c, 1));
  ASSERT_TRUE(r);
  EXPECT_EQ(r->table[0], 0);  // -1 clamped
  EXPECT_EQ(r->table[1], 250);
  EXPECT_EQ(r->table[3], 35);
  // A shorter text later changes nothing.
  EXPECT_EQ(c.parse_custom_shape("1;2"), -1);
  EXPECT_EQ(c.custom[2], 12);
  // Empty fields count towards the 256 needed, and an empty one is stored as -1.
  EXPECT_EQ(c.parse_custom_shape(values(256, "").c_str()), 0);
  EXPECT_EQ(c.custom[100], -1);
}

TEST(TeraRescale, ShapeNames) {
  struct Case {
    const char* name;
    int shape;
  };
  const Case cases[] = {{"", 0},         {nullptr, 0}, {"mandatory", 1}, {"Optional", 2},
                        {"FILTER", 3},   {"not", 4},   {"custom", 5},    {"RESCALE", 6},
                        {"IDENTITY", 0}, {"MAND", -1}, {"identity ", -1}};
  // Matching ignores case but takes only the whole name, so MAND and a trailing blank give -1. The
  // message has its own null check because a null char pointer must not be streamed.
  for (const auto& c : cases)
    EXPECT_EQ(TeraRescaleConfig::enum_from_str(c.name), c.shape) << (c.name ? c.name : "null");
  EXPECT_STREQ(TeraRescaleConfig::shape_name(6), "RESCALE");
  EXPECT_STREQ(TeraRescaleConfig::shape_name(7), "UNKNOWN");
}

}  // namespace

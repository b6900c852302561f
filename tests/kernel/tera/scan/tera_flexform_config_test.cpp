#include "kernel/tera/scan/tera_flexform_config.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "kernel/tera/scan/tera_scan_graph.h"
#include "testing/capture_reporter.h"
#include "testing/scan_graph_fixture.h"
#include "testing/succeeded.h"

namespace {

TEST(TeraFlexConfig, FieldsAreSetOnceAndNeverBeyondSixtyFour) {
  TeraFlexConfig c;
  EXPECT_EQ(c.get_field_weight(0), -1);  // no fields yet
  EXPECT_EQ(c.set_field_weight(0, 3), -1);
  ASSERT_EQ(c.set_num_fields(2), 0);
  EXPECT_EQ(c.get_field_weight(1), -1);  // never set
  EXPECT_EQ(c.set_field_weight(1, 7), 0);
  EXPECT_EQ(c.set_num_fields(5), -1);
  EXPECT_EQ(c.num_fields, 2);
  EXPECT_EQ(c.get_field_weight(1), 7);

  TeraFlexConfig none;
  ASSERT_EQ(none.set_num_fields(0), 0);
  EXPECT_EQ(none.set_num_fields(1), -1);
  EXPECT_EQ(none.set_field_weight(0, 1), -1);
  EXPECT_EQ(none.set_field_mandatory(0, true), -1);
  EXPECT_EQ(none.set_field_additive(0, true), -1);
  EXPECT_EQ(none.set_query_mandatory(0, true), -1);
  EXPECT_EQ(none.set_field_secondary(0, true), -1);

  CaptureDefault capture;
  for (int n : {65, -1}) {
    TeraFlexConfig big;
    EXPECT_EQ(big.set_num_fields(n), -1) << n;
    EXPECT_EQ(big.num_fields, 0);
    EXPECT_EQ(big.set_num_fields(64), 0) << "a refused count sets nothing";
  }
  EXPECT_NE(capture.all().find("ERROR"), std::string::npos);
}

TEST(TeraFlexConfig, FlagsPerFieldAndTheAdditiveMask) {
  TeraFlexConfig c;
  EXPECT_SETUP(c.set_num_fields(64));
  EXPECT_EQ(c.set_field_additive(0, true), 0);
  EXPECT_EQ(c.set_field_additive(63, true), 0);
  EXPECT_EQ(c.set_field_mandatory(5, true), 0);
  EXPECT_EQ(c.set_query_mandatory(6, true), 0);
  EXPECT_EQ(c.set_field_secondary(7, true), 0);
  EXPECT_EQ(c.get_additive_fields(), 0x8000000000000001ull);
  EXPECT_TRUE(c.get_field_mandatory(5));
  EXPECT_FALSE(c.get_field_mandatory(6));
  EXPECT_TRUE(c.get_query_mandatory(6));
  EXPECT_TRUE(c.get_field_secondary(7));
  for (int outside : {-1, 64}) {
    EXPECT_EQ(c.set_field_additive(outside, true), -1);
    EXPECT_FALSE(c.get_field_additive(outside));
    EXPECT_FALSE(c.get_field_mandatory(outside));
    EXPECT_FALSE(c.get_query_mandatory(outside));
    EXPECT_FALSE(c.get_field_secondary(outside));
    EXPECT_EQ(c.get_field_weight(outside), -1);
  }
}

TEST(TeraFlexConfig, ModelByName) {
  TeraFlexConfig c;
  EXPECT_EQ(c.eval_model, TeraEval::MEAN);
  EXPECT_EQ(c.char_weight, 5);
  EXPECT_EQ(c.set_eval_model("maximum"), TeraEval::MAXIMUM);
  EXPECT_EQ(c.eval_model, TeraEval::MAXIMUM);
  // An unknown name is answered with -1 and leaves a usable model.
  EXPECT_EQ(c.set_eval_model("no such model"), -1);
  EXPECT_EQ(c.eval_model, TeraEval::MAXIMUM);
}

// --- Evaluation settings -----------------------------------------------------------------------

std::unique_ptr<TeraScanGraph> graph(const std::vector<int>& positions, const char* query) {
  return std::unique_ptr<TeraScanGraph>(tera_test::graph_at(positions, query));
}

TEST(TeraFlexEvalConfig, QueryPartsAfterTheOffsetUpToSixtyFour) {
  std::string query(70, 'x');
  std::vector<int> positions;
  for (int i = 0; i < 70; ++i) positions.push_back(i);
  auto g = graph(positions, query.c_str());
  TeraFlexConfig c;
  struct Case {
    int offset;
    int parts;
  };
  const Case cases[] = {{0, 64}, {5, 64}, {6, 63}, {60, 9}, {68, 1}, {69, 0}, {80, 0}, {-1, 0}};
  for (const auto& k : cases) {
    TeraFlexEvalConfig e;
    e.init(&c, g.get(), k.offset);
    EXPECT_EQ(e.num_parts, k.parts) << k.offset;
  }
}

TEST(TeraFlexEvalConfig, DefaultWeightsCountTheNonBlankCharacters) {
  // Parts: "ab c ", "   ", "\t\xc3\xa4x\n" (a two-byte character), "12".
  const char* query = "ab c    \t\xc3\xa4x\n12";
  auto g = graph({0, 5, 8, 13, 15}, query);
  TeraFlexConfig c;
  c.char_weight = 20;
  struct Case {
    int offset;
    int part;
    int weight;
  };
  const Case cases[] = {
      {0, 0, 60},  {0, 1, 0},  {0, 2, 40}, {0, 3, 40}, {0, 4, 0},  // the last node starts no text
      {0, 5, -1},                                                  // no such node
      {0, -1, -1},                                                 //
      {2, 0, 40},                                                  // counted from the offset
      {2, 2, 0},   {2, 3, -1},
  };
  for (const auto& k : cases) {
    TeraFlexEvalConfig e;
    e.init(&c, g.get(), k.offset);
    EXPECT_EQ(e.get_def_weight(k.part), k.weight) << k.offset << " " << k.part;
  }
}

TEST(TeraFlexEvalConfig, QueryStringsAreTrimmed) {
  auto g = graph({0, 3, 9, 11}, "  a  bc   d");
  TeraFlexConfig c;
  TeraFlexEvalConfig e;
  e.init(&c, g.get(), 1);
  AceAttach arena;
  EXPECT_STREQ(e.get_query_string(0, 1, &arena), "bc");
  EXPECT_STREQ(e.get_query_string(0, 2, &arena), "bc   d");
  EXPECT_EQ(e.get_query_string(0, 5, &arena), nullptr);
  e.init(&c, g.get(), 0);
  EXPECT_STREQ(e.get_query_string(0, 1, &arena), "a");
}

}  // namespace

// The FLAGS method inside a record base: built from a data file by the record layer, saved,
// loaded mapped, and asked through the field.

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "kernel/dast/field/dast_field.h"
#include "kernel/dime/flags/dime_flags_method.h"
#include "kernel/tera/score/tera_eval.h"
#include "testing/built_base.h"
#include "testing/method_driver.h"
#include "testing/temp_dir.h"

namespace {

TEST(DimeFlagsMethodBase, BuiltSavedMappedAndAsked) {
  TempDir dir;
  const std::string numeric = dir.file("numeric.txt");
  std::ofstream(numeric) << "visits\n";
  std::mt19937 rng(3);
  const char* segments[] = {"gold", "silver", "bronze"};
  std::string tsv;
  std::vector<std::string> status;
  for (int i = 0; i < 60; ++i) {
    std::string s = std::string("segment=") + segments[rng() % 3] +
                    "&newsletter=" + (rng() % 2 ? "yes" : "no") +
                    "&visits=" + std::to_string(rng() % 9);
    status.push_back(s);
    tsv += "name" + std::to_string(i) + "\t" + s + "\n";
  }
  std::vector<built_base::FieldSpec> fields(2);
  fields[0].name = "NAME";
  fields[1].name = "STATUS";
  fields[1].method = "FLAGS";
  fields[1].build_options = "-numeric_labels " + numeric;
  built_base::Built b = built_base::build(tsv, fields);
  ASSERT_EQ(b.rc, 0);
  auto* field = dynamic_cast<DastBaseField*>(b.loaded->get_field(1));
  ASSERT_NE(field, nullptr);
  auto* method = dynamic_cast<DimeFlagsMethod*>(field->method());
  ASSERT_NE(method, nullptr);
  ASSERT_EQ(method->configure_recall_options("-min_value 100"), 0);
  std::unique_ptr<TeraScanGraph> graph(field->full_scan_resolve(
      DastOptions::APPROX, "segment=gold&newsletter=yes", nullptr, 0, 0, nullptr));
  const method_test::Found found = method_test::found_of(method_test::result_of(graph.get()));
  // The plain filter over the data file: 2 of 2 labels on records of 3 labels scores
  // 255 * 2 / (2 + 3 - 2); one of them 255 / 4, below the minimum.
  std::vector<uint32_t> ids;
  int quality = -1;
  for (const auto& [text, cand] : found) {
    ids.insert(ids.end(), cand.ids.begin(), cand.ids.end());
    quality = cand.quality;
    EXPECT_EQ(cand.quality, 170) << text;
  }
  std::sort(ids.begin(), ids.end());
  std::vector<uint32_t> expected;
  for (size_t i = 0; i < status.size(); ++i)
    if (status[i].find("segment=gold&newsletter=yes") == 0)
      expected.push_back(static_cast<uint32_t>(i));
  ASSERT_FALSE(expected.empty());
  ASSERT_EQ(ids.size(), expected.size());
  // Record ids count from the first data line; the base may number from 0 or 1.
  const uint32_t shift = ids[0] - expected[0];
  for (uint32_t& e : expected) e += shift;
  EXPECT_EQ(ids, expected);
  EXPECT_EQ(quality, 170);
}

}  // namespace

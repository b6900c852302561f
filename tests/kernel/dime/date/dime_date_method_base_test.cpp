// The DATE method inside a record base: built from a data file by the record layer, saved,
// loaded mapped, and asked through the field.

#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <string>
#include <vector>

#include "kernel/dast/field/dast_field.h"
#include "kernel/dime/date/dime_date_method.h"
#include "testing/built_base.h"
#include "testing/method_driver.h"

namespace {

using V = DimeDateValues;

struct Person {
  const char* name;
  const char* born;
};

const Person kPeople[] = {
    {"anna", "05.03.1985"}, {"bert", "17.11.1990"},  {"cleo", "5.3.2001"},   {"dora", "1.1.1950"},
    {"emil", "unknown"},    {"fritz", "28.02.2001"}, {"gina", "2001-03-06"}, {"hugo", "6.3.2001"},
    {"ida", "---"},         {"jan", "31.12.1999"},   {"kai", "5.3.2001"},    {"lea", "4.3.2001"},
};

built_base::Built build_people() {
  std::string tsv;
  for (const Person& p : kPeople) tsv += std::string(p.name) + "\t" + p.born + "\n";
  std::vector<built_base::FieldSpec> fields(2);
  fields[0].name = "NAME";
  fields[1].name = "BORN";
  fields[1].method = "DATE";
  fields[1].build_options = "-mode OFFICIAL_EUR";
  return built_base::build(tsv, fields);
}

const TeraResult* first_result(const TeraScanGraph* graph) {
  return method_test::result_of(graph);
}

TEST(DimeDateMethodBase, BuiltSavedMappedAndAsked) {
  built_base::Built b = build_people();
  ASSERT_EQ(b.rc, 0);
  auto* field = dynamic_cast<DastBaseField*>(b.loaded->get_field(1));
  ASSERT_NE(field, nullptr);
  auto* method = dynamic_cast<DimeDateMethod*>(field->method());
  ASSERT_NE(method, nullptr);
  EXPECT_EQ(method->dateFormat, V::OFFICIAL_EUR);

  // A bound: one frequent candidate, every record decided by the attached query.
  std::unique_ptr<TeraScanGraph> bound(
      field->full_scan("-05.03.2001", DastOptions::APPROX, 0, nullptr));
  const TeraResult* r = first_result(bound.get());
  ASSERT_NE(r, nullptr);
  ASSERT_EQ(r->get_num_cands(), 1);
  EXPECT_TRUE(r->groups->cands->is_frequent());
  ASSERT_NE(r->query, nullptr);
  const int bound_code = V::make_time(5, 3, 2001);
  std::set<std::string> kept, expected;
  for (const Person& p : kPeople) {
    if (r->query->compare(p.born) == 255) kept.insert(p.name);
    const int code = V::scan_time(p.born, V::OFFICIAL_EUR, nullptr, nullptr);
    if (code > 0 && code <= bound_code) expected.insert(p.name);
  }
  EXPECT_EQ(kept, expected);
  EXPECT_EQ(expected.size(), 8u);

  // The method's own records agree: every id of the 5 March entry scores 255 by its text.
  std::unique_ptr<TeraScanGraph> exact(
      field->full_scan("05.03.2001", DastOptions::EXACT, 0, nullptr));
  const method_test::Found found = method_test::found_of(first_result(exact.get()));
  ASSERT_EQ(found.count("5.3.2001"), 1u);
  const std::vector<uint32_t> march5 = found.at("5.3.2001").ids;
  EXPECT_FALSE(march5.empty());

  // Day and month exchanged, with the switched search.
  ASSERT_EQ(method->configure_recall_options("-switched"), 0);
  std::unique_ptr<TeraScanGraph> swapped(
      field->full_scan("03.05.1985", DastOptions::APPROX, 0, nullptr));
  const method_test::Found sw = method_test::found_of(first_result(swapped.get()));
  ASSERT_EQ(sw.count("5.3.1985"), 1u);
  EXPECT_EQ(sw.at("5.3.1985").quality, 235);

  // String mode: the misspelt text by the string automaton, the same records as the date.
  ASSERT_EQ(method->configure_recall_options("-smth STRING"), 0);
  std::unique_ptr<TeraScanGraph> typo(field->full_scan("5.3.201", DastOptions::APPROX, 0, nullptr));
  const method_test::Found t = method_test::found_of(first_result(typo.get()));
  bool same_records = false;
  for (const auto& [text, cand] : t) same_records |= cand.ids == march5 && cand.quality >= 190;
  EXPECT_TRUE(same_records);
}

}  // namespace
